// The dlprops program without its QApplication, so that a test can drive it.
#pragma once

#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dl::props {

// What the command line asks for, read before any window system is needed.
struct Arguments {
    std::optional<int> exitNow; // --help (0) or a usage error (2), already reported
    std::vector<std::filesystem::path> bags;
    std::string property;
};
Arguments parseArguments(const QStringList& arguments);

// `arguments` as QApplication gives them, the program's name first. Returns
// the exit status: 0 after OK, 1 after Cancel, 2 when nothing could be shown.
int runDlprops(const QStringList& arguments);

} // namespace dl::props
