// The user's home and XDG base folders, which the registry and the programs'
// own files are found under.
#pragma once

#include <filesystem>

namespace dl::com {

// $HOME, else the home folder of the password database. Throws
// std::runtime_error when neither names one.
std::filesystem::path homeFolder();
// An XDG base folder: the variable (XDG_CONFIG_HOME, say) when it holds an
// absolute path (relative ones are to be ignored), else `underHome` in the
// home folder. Throws as homeFolder does.
std::filesystem::path xdgBaseFolder(const char* variable, const char* underHome);

} // namespace dl::com
