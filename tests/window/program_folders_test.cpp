// Where Fetchpane keeps its files: beside a program in a build tree; in the
// user's XDG folders for an installed one, never beside it.
#include "window/ProgramFolders.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

using namespace dl::window;
using dl::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Sets variables for one test and puts the old values back.
class Environment {
public:
    // No value means the variable is removed, which is not the same as setting it to an empty
    // string.
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        // Only the first change of a name saves the old value. A test that sets XDG_DATA_HOME and
        // later removes it still gets back what was there before the test, not its own first
        // value.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // Copied into a string at once, because the pointer from getenv may no longer be valid
            // after the setenv below.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    // Also runs when a failed ASSERT leaves the test early, so later tests in the same process see
    // the old environment. A name saved without a value did not exist before and is removed again.
    ~Environment()
    {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Counts direct entries, hidden ones included, so a stray dot file beside the program is noticed
// too.
std::size_t entries(const fs::path& folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

// A writable folder that is not named bin: all three places are then the program's own folder, and
// no variable needs to be set for it.
TEST(ProgramFolders, ABuildTreeKeepsItsOwnFolder)
{
    TempDir dir;
    const fs::path program = dir.path() / "build" / "window";
    fs::create_directories(program);
    const ProgramFolders f = programFolders(program);
    EXPECT_EQ(f.handOff, program);
    EXPECT_EQ(f.settings, program);
    EXPECT_EQ(f.downloads, program);
}

TEST(ProgramFolders, AnInstalledProgramUsesTheUsersFoldersAndWritesNothingBesideItself)
{
    TempDir dir;
    Environment env;
    // All three variables point into the temporary folder, because programFolders creates folders
    // and would otherwise do so in the real home of whoever runs the test.
    env.set("HOME", dir.file("home"));
    env.set("XDG_DATA_HOME", dir.file("data"));
    env.set("XDG_CONFIG_HOME", dir.file("config"));
    struct Case {
        const char* name;
        fs::path program; // writable, so only the bin/ rule can say installed
    } cases[] = {
        {"a prefix's bin", dir.path() / "usr" / "bin"},
        {"a staged prefix's bin", dir.path() / "stage" / "usr" / "local" / "bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.program);
        EXPECT_TRUE(isInstalledFolder(c.program));
        const ProgramFolders f = programFolders(c.program);
        EXPECT_EQ(f.handOff, dir.path() / "data" / "Fetchpane");
        EXPECT_EQ(f.settings, dir.path() / "config" / "Fetchpane");
        EXPECT_EQ(f.downloads, dir.path() / "home" / "Downloads");
        // Nothing in the test makes this folder, so its presence shows that the call created it.
        EXPECT_TRUE(fs::is_directory(f.handOff));
        EXPECT_EQ(entries(c.program), 0u);
    }

    // Without the XDG variables (or with relative ones, which are ignored),
    // the folders under the home folder.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", "relative/config");
    // usr/bin is still there from the loop above; only the environment has changed since.
    const ProgramFolders f = programFolders(dir.path() / "usr" / "bin");
    EXPECT_EQ(f.handOff, dir.path() / "home" / ".local/share/Fetchpane");
    EXPECT_EQ(f.settings, dir.path() / "home" / ".config/Fetchpane");
}

TEST(ProgramFolders, TheDownloadFolderComesFromUserDirs)
{
    TempDir dir;
    Environment env;
    const fs::path home = dir.path() / "home";
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", dir.file("config"));
    // Must exist before the rows write user-dirs.dirs into it. The home folder is not made, as the
    // test compares paths and looks at nothing below them.
    fs::create_directories(dir.path() / "config");
    // The rows cover both steps of the lookup. A usable line has $HOME replaced and its backslash
    // escapes undone; a missing file, a comment, a relative path or a longer variable name gives
    // no folder, and the answer falls back to Downloads in the home folder.
    struct Case {
        const char* name;
        std::optional<std::string> file; // nullopt: no user-dirs.dirs
        fs::path expected;
    } cases[] = {
        {"no file", std::nullopt, home / "Downloads"},
        {"the file as xdg-user-dirs writes it",
         "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n",
         home / "Telechargements"},
        {"an absolute path", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
        {"escapes and blanks", "  XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"  \r\n", home / "My \"Files\""},
        {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
        {"the last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b"},
        {"a relative path is no folder", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", home / "Downloads"},
        {"a commented line", "#XDG_DOWNLOAD_DIR=\"/srv/x\"\n", home / "Downloads"},
        {"another variable", "XDG_DOWNLOAD_DIRECTORY=\"/srv/x\"\nXDG_MUSIC_DIR=\"/srv/m\"\n", home / "Downloads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the row before, so that a row without one would not read old
        // content. Removing a file that is not there is no error.
        fs::remove(dir.path() / "config" / "user-dirs.dirs");
        if (c.file)
            dl::test::writeFile(dir.file("config/user-dirs.dirs"), *c.file);
        // Paths are compared element by element, and a trailing slash counts as one more, empty
        // element. "$HOME/" therefore has to come back without its slash to equal home.
        EXPECT_EQ(userDownloadFolder(), c.expected);
    }
}

// Root and the running user are trusted; a name of anyone else's in a shared
// folder may have been planted. The rule over what lstat says, as a table, so
// it is tested without root.
TEST(ProgramFolders, TheOwnersThatAreTrusted)
{
    // Invented ids handed to the rule as arguments, so the result does not depend on who runs the
    // test.
    constexpr uid_t self = 1000, other = 65534;
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        // Decides how a link is judged: the user's own link is refused where a file is expected
        // and accepted where a folder is.
        Expected what;
        // No value means accepted. For a file the type is judged before the owner, so another
        // user's FIFO is refused as a FIFO and its owner is not mentioned.
        std::optional<std::string> refusal;
    } cases[] = {
        {"own file", S_IFREG | 0600, self, Expected::File, std::nullopt},
        {"root's file", S_IFREG | 0644, 0, Expected::File, std::nullopt},
        {"another user's file", S_IFREG | 0666, other, Expected::File, "it belongs to user 65534, not to you or root"},
        {"own link as a file", S_IFLNK | 0777, self, Expected::File, "it is a symbolic link"},
        {"own FIFO", S_IFIFO | 0600, self, Expected::File, "it is a FIFO, not a regular file"},
        {"another user's FIFO", S_IFIFO | 0666, other, Expected::File, "it is a FIFO, not a regular file"},
        {"a device", S_IFCHR | 0666, 0, Expected::File, "it is a device, not a regular file"},
        {"own folder", S_IFDIR | 0700, self, Expected::Folder, std::nullopt},
        {"root's folder", S_IFDIR | 01777, 0, Expected::Folder, std::nullopt},
        {"another user's folder", S_IFDIR | 0777, other, Expected::Folder,
         "it belongs to user 65534, not to you or root"},
        {"own link as a folder", S_IFLNK | 0777, self, Expected::Folder, std::nullopt},
        {"another user's link as a folder", S_IFLNK | 0777, other, Expected::Folder,
         "it is a symbolic link that belongs to user 65534, not to you or root"},
    };
    for (const Case& c : cases) {
        // Starts as all zeros and gets only a mode and an owner, the two things the rule is tested
        // on here.
        struct stat st {};
        st.st_mode = c.mode;
        st.st_uid = c.owner;
        EXPECT_EQ(refusalOf(st, self, c.what), c.refusal) << c.name;
    }
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    st.st_uid = self;
    // Passing 0 as the running user leaves root as the only trusted owner, so uid 1000, accepted
    // in the table above, is now a stranger.
    EXPECT_EQ(refusalOf(st, 0, Expected::File), "it belongs to user 1000, not to you or root")
        << "root running: only root's and its own";
}

// The download folder as Fetchpane meets it: missing, its own, a link of its
// own (followed), and, with root, another user's link or folder (refused).
TEST(ProgramFolders, ADownloadFolderOfAnotherUserIsRefused)
{
    TempDir dir;
    const fs::path folder = dir.path() / "My Downloaded Files";
    EXPECT_EQ(downloadFolderRefusal(folder), std::nullopt) << "missing: made by this user";
    fs::create_directory(dir.path() / "elsewhere");
    // The target is relative and is resolved from the folder that holds the link, which makes it
    // the "elsewhere" created just before.
    fs::create_directory_symlink("elsewhere", folder);
    EXPECT_EQ(downloadFolderRefusal(folder), std::nullopt) << "the user's own link";
    // The skip comes this late so that the checks above, which need no special rights, still run
    // for an ordinary user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link and a folder to another user (uid 65534)";
    const std::string refused = "Fetchpane refuses the download folder " + folder.string() + ": ";
    // lchown changes the link itself; chown would follow it and change the folder behind it.
    ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(downloadFolderRefusal(folder),
              refused + "it is a symbolic link that belongs to user 65534, not to you or root.");
    // The link goes back to root first, so that the owner of its target is the only reason left
    // for a refusal. The message then speaks of the folder the link leads to.
    ASSERT_EQ(::lchown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((dir.path() / "elsewhere").c_str(), 65534, 65534), 0);
    EXPECT_EQ(downloadFolderRefusal(folder),
              refused + "the folder it leads to belongs to user 65534, not to you or root.");
    // Removes only the link; "elsewhere" stays. A real folder then takes the same name for the
    // last case.
    fs::remove(folder);
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(downloadFolderRefusal(folder), refused + "it belongs to user 65534, not to you or root.");
}
