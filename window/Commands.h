// The command lines of the window's commands, built as plain text for the
// program runner, which parses them and never hands them to a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dl::window {

// "Explorer " and the quoted folder.
std::u16string openFolderCommand(std::u16string_view folder);
// "start " and the quoted file path: the folder, "/" and the file name.
std::u16string openFileCommand(std::u16string_view folder, std::u16string_view file);
// "start " and the quoted address with every "+" as " "; nullopt unless the
// address's scheme is http, https or ftp: the link opens web addresses only.
std::optional<std::u16string> browserCommand(std::u16string_view address);
// "start " and the address of the control's code page.
std::u16string codePageCommand(std::u16string_view address);

bool isWebAddress(std::u16string_view address);

// The shell command that registers the Downloader library, for a program in
// `exeFolder`: in the build tree dlreg and the library sit in server/ beside
// window/; installed, in the prefix's bin/ and `moduleDir` (relative to the
// prefix). Paths are quoted for the shell where they need it.
std::u16string registerCommand(const std::filesystem::path& exeFolder, const std::filesystem::path& moduleDir);

} // namespace dl::window
