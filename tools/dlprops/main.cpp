// dlprops: the design-time property frame. Edits the persisted settings of
// DownLoad controls kept in property-bag files through the control's own
// property pages.
#include "tools/dlprops/DlProps.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dlprops"));
    return dl::props::runDlprops(QApplication::arguments());
}
