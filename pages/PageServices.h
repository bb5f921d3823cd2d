// What the pages need from the desktop, as seams: the save dialog, a message
// to the developer, and the program runner of the About page's links.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace dl {
class ProgramRunner;
}

namespace dl::pages {

struct PageServices {
    // Shows a modal Save As dialog; returns the chosen file, or the empty text
    // when the user cancelled. `filter` is "description|pattern"; the dialog
    // opens in the folder of `current` when that folder exists.
    std::function<std::u16string(QWidget* parent, std::u16string_view title, std::u16string_view filter,
                                 std::u16string_view current)>
        saveDialog;
    // Tells the developer something went wrong; modal.
    std::function<void(QWidget* parent, std::u16string_view text)> showMessage;
    std::shared_ptr<ProgramRunner> runner;
};

// QFileDialog, QMessageBox and the desktop's program runner.
PageServices desktopPageServices();

} // namespace dl::pages
