// Where Fetchpane keeps its files. Run from a build tree (any folder but a
// prefix's bin/) it keeps them beside itself; installed, it writes nothing
// there and follows the XDG base directory and user-dirs rules.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace dl::window {

struct ProgramFolders {
    std::filesystem::path handOff; // holds DINFO.tmp
    std::filesystem::path settings; // holds DSETT.ini
    std::filesystem::path downloads; // holds My Downloaded Files
    // Why the hand-off folder could not be made (empty: it is there).
    std::string handOffProblem;
};

// Makes `folder` and the folders above it that are missing. Empty when it
// is there, else which one could not be made and why: "cannot create the
// folder /home/ann/.local/share: Permission denied".
std::string makeFolders(const std::filesystem::path& folder);

// True for the bin/ folder of a prefix (/usr/bin, /usr/local/bin, a staged
// DESTDIR/usr/bin alike), whoever runs the program.
bool isInstalledFolder(const std::filesystem::path& executableFolder);

// The executable's folder for all three, unless it is installed or cannot be
// written to: then $XDG_DATA_HOME/Fetchpane (else ~/.local/share/Fetchpane),
// $XDG_CONFIG_HOME/Fetchpane (else ~/.config/Fetchpane), both created when
// missing (handOffProblem says why the first could not be), and the user's
// download folder. Throws std::runtime_error when no home folder can be found.
ProgramFolders programFolders(const std::filesystem::path& executableFolder);

// The hand-off folder of programFolders, for callers that need no other.
std::filesystem::path programFolder(const std::filesystem::path& executableFolder);

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else
// ~/.config/user-dirs.dirs), else ~/Downloads. Not created here.
std::filesystem::path userDownloadFolder();

// Names others may create: a program folder can be shared and writable by
// all (sticky, as /tmp). What is found there is used only when it is what is
// expected and its owner is trusted (files::trustedOwner: the running user
// or root).
enum class Expected { File, Folder };

// Why an entry, as lstat saw it, is not used as `what`; nullopt when it may
// be. A file must be a regular file, never a symbolic link. A folder is
// judged by its owner alone (whether one can be made there is the creating
// step's to say); a symbolic link to one by the link's owner, its target
// apart. Texts such as "it belongs to user 65534".
std::optional<std::string> refusalOf(const struct stat& st, uid_t self, Expected what);

// Why the download folder (My Downloaded Files) is refused: it, or the link
// it is, or the folder the link leads to, belongs to another user. nullopt
// when it may be used, or is not there yet. A sentence naming the folder.
std::optional<std::string> downloadFolderRefusal(const std::filesystem::path& folder);

} // namespace dl::window

namespace dl::window {

// The folder of the running program: from /proc/self/exe, else from argv[0]
// as the shell found it (a bare chroot has no /proc), else the current one.
std::filesystem::path executableFolder(const char* argv0);

} // namespace dl::window
