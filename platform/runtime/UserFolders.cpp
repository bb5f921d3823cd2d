// The user's home and XDG base folders.
#include "downloader/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace dl::com {

std::filesystem::path homeFolder()
{
    if (const char* h = std::getenv("HOME"); h && *h == '/')
        return h;
    // A shared folder such as /tmp would let anyone plant the files we read.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    throw std::runtime_error(
        "cannot find the home folder: HOME is not set and the password database has no home for user " +
        std::to_string(::getuid()));
}

std::filesystem::path xdgBaseFolder(const char* variable, const char* underHome)
{
    if (const char* x = std::getenv(variable); x && *x == '/')
        return x;
    return homeFolder() / underHome;
}

} // namespace dl::com
