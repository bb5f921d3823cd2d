// dlprops: the design-time property frame. Edits the persisted settings of
// DownLoad controls kept in property-bag files through the control's own
// property pages.
#include "platform/services/StandardDescriptors.h"
#include "tools/dlprops/DlProps.h"

#include <QApplication>

int main(int argc, char** argv)
{
    dl::services::fillClosedStandardDescriptors();
    // Help and usage errors need no display: answered before Qt connects to one.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (const auto parsed = dl::props::parseArguments(args); parsed.exitNow)
        return *parsed.exitNow;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dlprops"));
    return dl::props::runDlprops(QApplication::arguments());
}
