// The program's folders: beside the executable, or the user's XDG folders.
#include "window/ProgramFolders.h"

#include "downloader/UserFolders.h"
#include "platform/services/Files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace dl::window {

namespace fs = std::filesystem;

namespace {

// A value of user-dirs.dirs: "$HOME/..." or an absolute path, in double
// quotes, with backslash escapes. Anything else is not a folder.
std::optional<fs::path> userDirValue(std::string v, const fs::path& home)
{
    // The quotes are optional here: an unquoted value goes through the same steps, and a lone
    // quote stays part of the text.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The backslash is dropped and the character after it taken as it is, so `a\"b` gives
        // `a"b`. A backslash at the very end has nothing to escape and is kept.
        if (v[i] == '\\' && i + 1 < v.size())
            ++i;
        out.push_back(v[i]);
    }
    // Tested on the raw text, not on `out`, so an escaped `\$HOME` is not expanded. The slash
    // check keeps `$HOMES/x` from passing as the home folder.
    if (v.rfind("$HOME", 0) == 0 && (v.size() == 5 || v[5] == '/')) {
        const std::string rest = out.substr(5);
        return rest.find_first_not_of('/') == std::string::npos ? home : home / rest.substr(1);
    }
    if (!out.empty() && out[0] == '/')
        return fs::path(out);
    return std::nullopt;
}

} // namespace

// Looks at the last component alone, so `/opt/x/bin` counts too. A path with a trailing slash has
// an empty filename and does not.
bool isInstalledFolder(const fs::path& executableFolder) { return executableFolder.filename() == "bin"; }

fs::path userDownloadFolder()
{
    const fs::path home = com::homeFolder();
    std::optional<fs::path> found;
    // A file that cannot be opened yields no lines, which leads to the default at the end.
    std::ifstream in(com::xdgBaseFolder("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        static const std::string key = "XDG_DOWNLOAD_DIR=";
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        // For a value of blanks only the search gives npos, and npos + 1 wraps to 0, so the whole
        // value is erased.
        value.erase(value.find_last_not_of(" \t") + 1);
        // A line whose value is not a folder leaves an earlier good one in force.
        if (auto v = userDirValue(value, home))
            found = *v; // the file is read as the shell would: the last one wins
    }
    return found ? *found : home / "Downloads";
}

ProgramFolders programFolders(const fs::path& executableFolder)
{
    // A folder named `bin` is passed over even when it is writable, as it is for root.
    if (!isInstalledFolder(executableFolder) && ::access(executableFolder.c_str(), W_OK) == 0)
        return {executableFolder, executableFolder, executableFolder, {}};
    ProgramFolders f{com::xdgBaseFolder("XDG_DATA_HOME", ".local/share") / "Fetchpane",
                     com::xdgBaseFolder("XDG_CONFIG_HOME", ".config") / "Fetchpane",
                     userDownloadFolder(),
                     {}};
    f.handOffProblem = makeFolders(f.handOff); // where launchers write the hand-off file
    makeFolders(f.settings); // without it the settings are not kept, and the window says so when it writes them
    return f;
}

std::string makeFolders(const fs::path& folder)
{
    // Grows one component at a time: `/home/ann/x` tries `/`, `/home`, `/home/ann`, then the whole
    // path. An empty path runs no step and counts as success.
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        // The user's alone, as the base directory rules ask of the folders they make.
        if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) {
            // EEXIST says only that the name is taken. stat follows links, so a link to a folder
            // will do, while a file or a dangling link ends the walk.
            struct stat st {};
            if (::stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            return "cannot create the folder " + folder.string() + ": " + made.string() + " is not a folder";
        }
        return "cannot create the folder " + made.string() + ": " + std::strerror(errno);
    }
    return {};
}

// Runs all of programFolders, so it creates the settings folder as well, and drops handOffProblem:
// a returned path may not exist.
fs::path programFolder(const fs::path& executableFolder) { return programFolders(executableFolder).handOff; }

std::optional<std::string> refusalOf(const struct stat& st, uid_t self, Expected what)
{
    const std::string owner = "belongs to user " + std::to_string(st.st_uid) + ", not to you or root";
    if (what == Expected::Folder) {
        if (files::trustedOwner(st.st_uid, self))
            return std::nullopt;
        return S_ISLNK(st.st_mode) ? "it is a symbolic link that " + owner : "it " + owner;
    }
    // Checked ahead of the regular-file test, which a link would also fail, so that the message
    // names the link.
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                           : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                        : "something";
        return std::string("it is ") + kind + ", not a regular file";
    }
    if (!files::trustedOwner(st.st_uid, self))
        return "it " + owner;
    return std::nullopt;
}

std::optional<std::string> downloadFolderRefusal(const fs::path& folder)
{
    const auto refused = [&](const std::string& why) {
        return "Fetchpane refuses the download folder " + folder.string() + ": " + why + ".";
    };
    // Filled by lstat first, so that a link is judged as itself before its target is looked at.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return std::nullopt; // not there: made by this user
    if (auto why = refusalOf(st, ::getuid(), Expected::Folder))
        return refused(*why);
    // The link test must come before stat, which overwrites `st` with the target's data. A link
    // that leads nowhere makes stat fail and is not refused here.
    if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) == 0 && !files::trustedOwner(st.st_uid, ::getuid()))
        return refused("the folder it leads to belongs to user " + std::to_string(st.st_uid) + ", not to you or root");
    return std::nullopt;
}

} // namespace dl::window

namespace dl::window {

std::filesystem::path executableFolder(const char* argv0)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return exe.parent_path();
    const std::string name = argv0 ? argv0 : "";
    // A name with a slash is relative to the current folder, so this holds only while the program
    // has not changed it since its start.
    if (name.find('/') != std::string::npos)
        return fs::absolute(name, ec).parent_path();
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !name.empty() && !rest.empty();) {
        // With `/usr/bin:/bin` the first pass takes `/usr/bin` and leaves `/bin`; the second finds
        // no colon, takes all that is left and empties `rest`, which ends the loop.
        const std::size_t colon = rest.find(':');
        const fs::path folder(std::string(rest.substr(0, colon)));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!folder.empty() && ::access((folder / name).c_str(), X_OK) == 0)
            return fs::absolute(folder, ec);
    }
    return fs::current_path(ec);
}

} // namespace dl::window
