// The desktop's side of the pages' seams.
#include "pages/PageServices.h"

#include "platform/qt/QtText.h"
#include "platform/services/ProgramRunner.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace dl::pages {

namespace {

std::u16string runSaveDialog(QWidget* parent, std::u16string_view title, std::u16string_view filter,
                             std::u16string_view current)
{
    QFileDialog dialog(parent, qs(title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Nothing is replaced at design time: a name is only chosen, so the
    // dialog asks nothing about a file that exists.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QFileInfo where(qs(current));
    if (!current.empty() && where.absoluteDir().exists())
        dialog.setDirectory(where.absolutePath());
    // "description|pattern". Only the description is shown; "*.*" of the
    // platform the page was drawn for means every file, "*" here.
    const auto bar = filter.find(u'|');
    const std::u16string_view description = filter.substr(0, bar);
    std::u16string_view pattern = bar == std::u16string_view::npos ? u"*" : filter.substr(bar + 1);
    if (pattern == u"*.*")
        pattern = u"*";
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(qs(description) + QStringLiteral(" (") + qs(pattern) + QStringLiteral(")"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return u16(dialog.selectedFiles().constFirst());
}

void showMessageBox(QWidget* parent, std::u16string_view text)
{
    QMessageBox::warning(parent, parent ? parent->window()->windowTitle() : QString(), qs(text));
}

} // namespace

PageServices desktopPageServices()
{
    PageServices s;
    s.saveDialog = runSaveDialog;
    s.showMessage = showMessageBox;
    s.runner = std::make_shared<DesktopRunner>();
    return s;
}

} // namespace dl::pages
