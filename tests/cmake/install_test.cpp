// The install rules: into a staging folder (DESTDIR), the expected files are
// there, the installed tools download after registering the installed library,
// the installed window keeps its files in the user's folders, and C++ hosts
// build against the installed CMake package and pkg-config file: the example
// host of the tree, and a host with services of its own.
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using namespace dl::test;

namespace {

// Installs the finished build into a temporary folder before each test, then uses that tree from
// outside, as a user, a desktop or a C++ host would. Tests that download first run dlreg on the
// staged library, because the programs find it through a registry file named by their environment.
// A local TestServer supplies the bytes, and the saved file is compared with what was served. The
// programs run as separate processes, so a test sees only their exit status, output, files and
// memory maps.
struct Install : ::testing::Test {
    TempDir dir;
    // DESTDIR goes in front of the install prefix: a file meant for /usr/local/bin lands in
    // stage/usr/local/bin.
    std::string prefix = dir.file("stage") + "/usr/local";

    void SetUp() override
    {
        const RunResult r = runProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", "/usr/local"},
                                       {{"DESTDIR", dir.file("stage")}}, std::chrono::seconds(100));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // half-written tree.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    std::string at(const std::string& relative) const { return prefix + "/" + relative; }
    // pkg-config finds the staged downloader.pc, whose paths follow its folder.
    std::map<std::string, std::string> pkgConfigEnv() const
    {
        // PKG_CONFIG_LIBDIR replaces pkg-config's default folders. With PKG_CONFIG_PATH alone, a
        // search that missed the staged file would go on to one installed on the machine.
        return {{"PKG_CONFIG_PATH", at(LIBDIR "/pkgconfig")}, {"PKG_CONFIG_LIBDIR", at(LIBDIR "/pkgconfig")}};
    }
    // Compiles one source file into `out` as a host would, with pkg-config's flags.
    RunResult compileWithPkgConfig(const std::string& source, const std::string& out) const
    {
        // $CXXFLAGS and $LDFLAGS: a sanitizer build's libraries link only with its flags.
        return runProcess(
            {"/bin/sh", "-c",
             "exec \"$0\" $CXXFLAGS -std=c++20 -o \"$2\" \"$1\" $(pkg-config --cflags --libs downloader) $LDFLAGS",
             CXX_COMPILER, source, out},
            pkgConfigEnv(), std::chrono::seconds(100));
    }
};

// Lists the files mapped into a running process, its shared libraries among them. Call it while
// the process is alive: once it is gone the result is empty, and a check that some library is
// absent would pass for nothing. Pair such a check with one for a library that must be there.
std::string maps(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST_F(Install, InstalledToolsDownloadAfterRegisteringTheInstalledLibrary)
{
    const std::string lib = at(LIBDIR "/downloader/libDownloader.so");
    // EXPECT rather than ASSERT, so one run names every missing file. is_regular_file follows
    // symbolic links: a link to a real file passes and a dangling one fails.
    for (const std::string& f : {at("bin/dlcli"),
                                 at("bin/dlreg"),
                                 at("bin/dlprops"),
                                 at("bin/Fetchpane"),
                                 at("bin/fetchpane-open"),
                                 at("bin/fetchpane-host"),
                                 lib,
                                 at(LIBDIR "/downloader/libDownloaderQt.so"),
                                 at("share/man/man1/dlcli.1"),
                                 at("share/man/man1/dlreg.1"),
                                 at("include/downloader/Component.h"),
                                 at("include/downloader/Identifiers.h"),
                                 at("include/downloader/DownLoadClient.h"),
                                 at("include/downloader/PlatformServices.h"),
                                 at("include/downloader/MessagePump.h"),
                                 at("include/downloader/platform/runtime/Component.h"),
                                 at("include/downloader/control/Identifiers.h"),
                                 at("include/downloader/platform/services/PlatformServices.h"),
                                 at(LIBDIR "/cmake/Downloader/DownloaderConfig.cmake"),
                                 at(LIBDIR "/pkgconfig/downloader.pc")})
        EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;

    TestServer server;
    server.reply("/i.bin", {.body = "installed"});
    // Both tools get the same registry file inside the temporary folder: dlreg writes the staged
    // library's path there and dlcli looks it up. The registration of whoever runs the test stays
    // out of it.
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    RunResult r = runProcess({at("bin/dlreg"), lib}, env);
    // Without a registration the download below could only fail for a second, misleading reason,
    // so the test stops here.
    ASSERT_EQ(r.status, 0) << r.err;
    r = runProcess({at("bin/dlcli"), "-q", server.url("/i.bin"), dir.file("i.bin")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("i.bin")), "installed");
}

TEST_F(Install, TheStagedInstallHoldsTheLicenceManPagesIconsAndAValidDesktopEntry)
{
    for (const std::string& f :
         {at(DOCDIR "/LICENSE"), at(DOCDIR "/README.md"), at(DOCDIR "/docs/fetchpane.png"),
          at(DOCDIR "/docs/host-api.md"), at("share/man/man1/dlcli.1"), at("share/man/man1/dlreg.1"),
          at("share/man/man1/Fetchpane.1"), at("share/man/man1/fetchpane-open.1"), at("share/man/man1/dlprops.1"),
          at("share/man/man1/fetchpane-host.1"), at("share/downloader/browser-extension/manifest.json"),
          at("share/downloader/browser-extension/background.js"), at("share/icons/hicolor/scalable/apps/fetchpane.svg"),
          at("share/icons/hicolor/48x48/apps/fetchpane.png"), at("share/icons/hicolor/32x32/apps/fetchpane.png"),
          at("share/applications/fetchpane.desktop")})
        EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;
    EXPECT_THAT(readFile(at(DOCDIR "/LICENSE")), ::testing::HasSubstr("Copyright (c) 2026 the Downloader developers"));
    // A menu entry that takes the link it is given; a download window is
    // never the web browser, so it claims no http or https links.
    const std::string entry = readFile(at("share/applications/fetchpane.desktop"));
    // The newlines at both ends make this and the next check match a whole line: an Exec line with
    // anything after %u would fail. %u is the desktop entry code for a single address.
    EXPECT_THAT(entry, ::testing::HasSubstr("\nStartupWMClass=Fetchpane\n"));
    EXPECT_THAT(entry, ::testing::HasSubstr("\nExec=fetchpane-open %u\n"));
    EXPECT_THAT(entry, ::testing::Not(::testing::HasSubstr("x-scheme-handler")));
    EXPECT_THAT(entry, ::testing::Not(::testing::HasSubstr("NoDisplay")));
    // A mimeapps.list in this folder could name default applications for the whole system, so the
    // install must not bring one.
    EXPECT_FALSE(std::filesystem::exists(at("share/applications/mimeapps.list")));
    const RunResult r = runProcess({"desktop-file-validate", at("share/applications/fetchpane.desktop")});
    EXPECT_EQ(r.status, 0) << "desktop-file-validate (Debian desktop-file-utils): " << r.out << r.err;
    // The validator can print warnings and hints and still exit with 0, so its silence is checked
    // as well as its status.
    EXPECT_EQ(r.out + r.err, "");
}

// On a system where nobody chose a web browser, the desktop's opener asks
// the entries' cache: installing Fetchpane must not make it the browser.
TEST_F(Install, TheDesktopsOpenerNeverTakesFetchpaneForTheWebBrowser)
{
    // The entry is copied into a data folder of its own, so the cache built there knows Fetchpane
    // and no other application. If the entry claimed web links, nothing would compete with it and
    // the query would show it.
    const std::string data = dir.file("data"), apps = data + "/applications";
    std::filesystem::create_directories(apps);
    std::filesystem::copy_file(at("share/applications/fetchpane.desktop"), apps + "/fetchpane.desktop");
    // This writes the cache that maps MIME types to desktop entries. The query below reads it, so
    // it has to be built first.
    RunResult r = runProcess({"update-desktop-database", apps});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each folder a default application could be read from lies in the temporary folder, which
    // keeps the tester's own choice of browser out of the answer. X-Generic steers xdg-utils to
    // its generic lookup instead of a particular desktop's tool.
    const std::map<std::string, std::string> env{{"XDG_DATA_DIRS", data},
                                                 {"XDG_DATA_HOME", dir.file("home-data")},
                                                 {"XDG_CONFIG_HOME", dir.file("home-config")},
                                                 {"XDG_CONFIG_DIRS", dir.file("etc")},
                                                 {"XDG_CURRENT_DESKTOP", "X-Generic"}};
    for (const char* scheme : {"x-scheme-handler/http", "x-scheme-handler/https"}) {
        // The query prints the file name of the default entry, or nothing when there is none.
        // Either passes as long as it is not Fetchpane's.
        r = runProcess({"xdg-mime", "query", "default", scheme}, env);
        EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("fetchpane"))) << scheme;
    }
}

// A per-user registration that scripts/run left for a build since deleted:
// the installed hosts use the system-wide registration, and the undo
// command scripts/run printed drops the stale entry, once the library is gone.
TEST_F(Install, AUsersRegistrationOfADeletedBuildGivesWayToTheSystemWideOne)
{
    TestServer server;
    server.reply("/s.bin", {.body = std::string(40000, 's')});
    const std::string home = dir.file("home"), runtime = dir.file("runtime"), etc = dir.file("etc");
    for (const std::string& d : {home + "/.config/Fetchpane", home + "/.local/share/Fetchpane", runtime})
        std::filesystem::create_directories(d);
    ::chmod(runtime.c_str(), 0700);
    // DL_REGISTRY_FILE is not set here, unlike in the other downloading tests: the two registry
    // paths below come from XDG_CONFIG_HOME and XDG_CONFIG_DIRS, and this test is about how they
    // work together.
    const std::map<std::string, std::string> env{{"HOME", home},
                                                 {"XDG_CONFIG_HOME", home + "/.config"},
                                                 {"XDG_DATA_HOME", home + "/.local/share"},
                                                 {"XDG_RUNTIME_DIR", runtime},
                                                 {"XDG_CONFIG_DIRS", etc},
                                                 {"QT_QPA_PLATFORM", "offscreen"}};
    const std::string userRegistry = home + "/.config/dl-components/registry.ini";
    const std::string systemRegistry = etc + "/dl-components/registry.ini";
    RunResult r = runProcess({at("bin/dlreg"), "--system", at(LIBDIR "/downloader/libDownloader.so")}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string system = readFile(systemRegistry);
    EXPECT_EQ(system.substr(0, system.find('\n')),
              "; system-wide registry of in-process components, read after each user's own");

    const std::string build = dir.file("checkout/build/server");
    std::filesystem::create_directories(build);
    std::filesystem::copy_file(BUILD_DIR "/server/libDownloader.so", build + "/libDownloader.so");
    // The copy must still exist here, since dlreg loads the library in order to register it. The
    // library asks the loader for the path it was loaded from, so the records name this copy and
    // not the build it was copied from. Deleting the checkout afterwards is what makes the entry
    // stale.
    r = runProcess({at("bin/dlreg"), build + "/libDownloader.so"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_THAT(readFile(userRegistry), ::testing::HasSubstr(build + "/libDownloader.so"));
    std::filesystem::remove_all(dir.file("checkout"));

    r = runProcess({at("bin/dlcli"), "-q", server.url("/s.bin"), dir.file("s.bin")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // EXPECT_TRUE on a comparison, here and below, keeps a failure from printing tens of thousands
    // of bytes, as EXPECT_EQ would.
    EXPECT_TRUE(readFile(dir.file("s.bin")) == std::string(40000, 's'));
    writeFile(home + "/.config/Fetchpane/DSETT.ini", "\"\r\nCLS:1\r\n\"\r\n"); // closes itself when completed
    // The test writes the hand-off file itself, in place of the launcher. It has to be there
    // before the window starts, as the window gets the address and file name from it and not from
    // its command line.
    writeFile(home + "/.local/share/Fetchpane/DINFO.tmp",
              "launcher\r\nURL:" + server.url("/s.bin") + "\r\nFLE:s.bin\r\nUSR:ann\r\n");
    r = runProcess({at("bin/Fetchpane")}, env, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // This home has no user-dirs.dirs to name a download folder, so the file is expected under
    // Downloads.
    EXPECT_TRUE(readFile(home + "/Downloads/My Downloaded Files/s.bin") == std::string(40000, 's'));

    r = runProcess({at("bin/dlreg"), "-u", build + "/libDownloader.so"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("unregistered " + build + "/libDownloader.so in " + userRegistry +
                                            ": the library is gone, so the entries naming it were dropped ("));
    EXPECT_THAT(r.out, ::testing::HasSubstr("class Downloader.DownLoad,"));
    EXPECT_EQ(readFile(userRegistry), "; per-user registry of in-process components\n");
    EXPECT_EQ(readFile(systemRegistry), system);
    r = runProcess({at("bin/dlreg"), "-u", build + "/libDownloader.so"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("nothing to unregister"));
}

// The AppStream file as installed, and as a build given its web addresses
// writes it: both valid, and the installed one names no address at all.
TEST_F(Install, TheMetainfoIsValidWithAndWithoutItsWebAddresses)
{
    const std::string installed = at("share/metainfo/" APPSTREAM_ID ".metainfo.xml");
    ASSERT_TRUE(std::filesystem::is_regular_file(installed));
    const std::string text = readFile(installed);
    EXPECT_THAT(text, ::testing::HasSubstr("<launchable type=\"desktop-id\">fetchpane.desktop</launchable>"));
    // The check looks for the separator every such address contains, so it catches any scheme, not
    // just https.
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("://")));
    const std::string given = dir.file("given.metainfo.xml");
    // In script mode CMake needs the -D values before -P, or the script does not see them. The &
    // in the homepage is there to test escaping: copied as it is, it would make the XML malformed
    // and the validation below fail. The .invalid domain is reserved and never resolves.
    RunResult r = runProcess(
        {CMAKE_COMMAND, "-DID=" APPSTREAM_ID, "-DVERSION=1.0", "-DHOMEPAGE=https://downloads.invalid/fetchpane?a=1&b=2",
         "-DSCREENSHOT=https://downloads.invalid/fetchpane.png", "-DOUT=" + given, "-P", METAINFO_SCRIPT});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(readFile(given), ::testing::HasSubstr("<image>https://downloads.invalid/fetchpane.png</image>"));
    for (const std::string& file : {installed, given}) {
        SCOPED_TRACE(file);
        // --no-net keeps the validator from fetching the made-up addresses, and --pedantic makes
        // it report even minor remarks.
        r = runProcess({"appstreamcli", "validate", "--no-net", "--pedantic", file});
        EXPECT_EQ(r.status, 0) << "appstreamcli (Debian appstream): " << r.out << r.err;
        EXPECT_THAT(r.out, ::testing::HasSubstr("Validation was successful"));
        // Warning lines are looked for on their own, so the result does not hang on whether this
        // validator counts a warning as a failure.
        EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("W: "))) << r.out;
    }
    // With the menu entry and the icon it launches, as a software centre reads the prefix.
    r = runProcess({"appstreamcli", "validate-tree", "--no-net", prefix});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The component's id in the output shows that the scan of the tree really came upon this file.
    // A tree without any metadata would not print it.
    EXPECT_THAT(r.out, ::testing::HasSubstr(APPSTREAM_ID));
}

namespace {

// Every path under a folder, with its size: what a run may have added or changed.
std::set<std::string> snapshot(const std::filesystem::path& folder)
{
    // A sorted set makes two snapshots comparable with ==, whatever order the folders are read in.
    // A new file adds an entry, and one growing from 12 to 13 bytes replaces "path 12" with "path
    // 13".
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::error_code ec;
        // Anything but a regular file counts as 0, because the size of a folder depends on the
        // file system and says nothing about its contents.
        const auto size = e.is_regular_file(ec) ? e.file_size(ec) : 0;
        out.insert(e.path().string() + " " + std::to_string(size));
    }
    return out;
}

} // namespace

// The installed window, run by root (who can write beside it) and by a user
// (who cannot), finds its hand-off file in the per-user data folder, saves
// into the user's download folder and writes nothing into the prefix.
TEST_F(Install, TheInstalledFetchpaneUsesTheUsersFoldersAndWritesNothingBesideItself)
{
    TestServer server;
    server.reply("/window.bin", {.body = std::string(50000, 'w')});
    const std::string registry = dir.file("registry.ini");
    ASSERT_EQ(runProcess({at("bin/dlreg"), at(LIBDIR "/downloader/libDownloader.so")}, {{"DL_REGISTRY_FILE", registry}})
                  .status,
              0);

    struct Run {
        const char* name;
        std::optional<uid_t> user; // nullopt: as whoever runs the test
    } runs[] = {{"as the test's own user", std::nullopt}, {"as another user", 65534}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // Only root can switch to another user id. Run by anyone else, the test covers just the
        // first case and says so instead of failing.
        if (run.user && ::getuid() != 0) {
            std::cout << "not root: the run as another user is left out\n";
            continue;
        }
        // Each run has a tree of its own, so a file saved by the first run cannot satisfy the
        // checks of the second.
        const std::string user = dir.file(run.user ? "nobody" : "self");
        const std::string home = user + "/home", data = user + "/data", config = user + "/config";
        for (const std::string& d : {home, data + "/Fetchpane", config + "/Fetchpane", user + "/runtime"})
            std::filesystem::create_directories(d);
        // The user's download folder, as xdg-user-dirs-update writes it; not made yet.
        writeFile(config + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
        writeFile(data + "/Fetchpane/DINFO.tmp",
                  "launcher\r\nURL:" + server.url("/window.bin") + "\r\nFLE:window.bin\r\nUSR:ann\r\n");
        writeFile(config + "/Fetchpane/DSETT.ini", "\"\r\nCLS:1\r\n\"\r\n"); // closes itself when completed
        ::chmod((user + "/runtime").c_str(), 0700);
        std::vector<std::string> argv{at("bin/Fetchpane")};
        if (run.user) {
            // Ownership changes after all files are written, since anything created later would
            // belong to root and be closed to the window. lchown changes a symbolic link itself
            // and not the file it points to.
            for (const auto& e : std::filesystem::recursive_directory_iterator(user))
                ASSERT_EQ(::lchown(e.path().c_str(), *run.user, *run.user), 0) << e.path();
            // The recursive iterator yields what is inside the folder but not the folder itself,
            // which therefore needs its own call.
            ASSERT_EQ(::chown(user.c_str(), *run.user, *run.user), 0);
            // setpriv changes the ids and then becomes the window, so the exit status is the
            // window's. --clear-groups also drops root's supplementary groups, which could
            // otherwise still allow writing into the prefix.
            argv = {"setpriv",
                    "--reuid=" + std::to_string(*run.user),
                    "--regid=" + std::to_string(*run.user),
                    "--clear-groups",
                    "--",
                    at("bin/Fetchpane")};
        }
        // Taken right before the run, after dlreg and the setup, so a difference can only come
        // from the window.
        const auto before = snapshot(dir.file("stage"));
        const RunResult r = runProcess(argv,
                                       {{"HOME", home},
                                        {"XDG_DATA_HOME", data},
                                        {"XDG_CONFIG_HOME", config},
                                        {"XDG_RUNTIME_DIR", user + "/runtime"},
                                        {"DL_REGISTRY_FILE", registry},
                                        {"QT_QPA_PLATFORM", "offscreen"}},
                                       std::chrono::seconds(60));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // $HOME/Fetched from user-dirs.dirs, with the window's own subfolder below it. Neither
        // existed before the run, so the window has to create both.
        EXPECT_TRUE(readFile(home + "/Fetched/My Downloaded Files/window.bin") == std::string(50000, 'w'))
            << "not in the user's download folder";
        // The hand-off file is used up by the run. Left in place, it would give the same download
        // to the next window.
        EXPECT_FALSE(std::filesystem::exists(data + "/Fetchpane/DINFO.tmp"));
        EXPECT_THAT(readFile(config + "/Fetchpane/DSETT.ini"), ::testing::HasSubstr("CLS:1"));
        EXPECT_EQ(snapshot(dir.file("stage")), before);
    }
}

// The launcher as the menu entry runs it: it returns at once, and the
// window it started downloads into the user's download folder and, with no
// display to stay open on, ends itself.
TEST_F(Install, TheInstalledLauncherHandsTheAddressToTheWindowBesideIt)
{
    TestServer server;
    server.reply("/opened.bin", {.body = generatedBytes(53, 0, 120000)});
    const std::string registry = dir.file("registry.ini");
    ASSERT_EQ(runProcess({at("bin/dlreg"), at(LIBDIR "/downloader/libDownloader.so")}, {{"DL_REGISTRY_FILE", registry}})
                  .status,
              0);
    const std::string home = dir.file("home"), runtime = dir.file("runtime");
    // Only the settings folder is made. The data folder is left out because here the launcher, not
    // the test, does the hand-off.
    std::filesystem::create_directories(home + "/.config/Fetchpane");
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    writeFile(home + "/.config/Fetchpane/DSETT.ini", "\"\r\nCLS:1\r\n\"\r\n");
    const std::map<std::string, std::string> env{{"HOME", home},
                                                 {"XDG_DATA_HOME", home + "/.local/share"},
                                                 {"XDG_CONFIG_HOME", home + "/.config"},
                                                 {"XDG_RUNTIME_DIR", runtime},
                                                 {"DL_REGISTRY_FILE", registry},
                                                 {"QT_QPA_PLATFORM", "offscreen"}};
    // This waits for the launcher alone. Status 0 means that it handed over the address, not that
    // the download is done; the wait for the window comes below.
    const RunResult r = runProcess({at("bin/fetchpane-open"), server.url("/opened.bin"), "opened.bin"}, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    const std::string saved = home + "/Downloads/My Downloaded Files/opened.bin";
    // The window that ends itself: no process runs the staged Fetchpane any more.
    const auto windowRuns = [&] {
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            std::error_code ec;
            // Reading the link fails for entries that are not processes, for processes that have
            // just ended and for those of other users. With the error code it then yields an empty
            // path, which matches nothing, instead of throwing.
            if (std::filesystem::read_symlink(e.path() / "exe", ec) == at("bin/Fetchpane"))
                return true;
        }
        return false;
    };
    // The size is tested first, so /proc is searched only once the file is complete. Waiting for
    // the end of the window as well matters for the hand-off check below and for removing the
    // temporary folder, which the window must no longer be using.
    ASSERT_TRUE(eventually([&] { return readFile(saved).size() == 120000 && !windowRuns(); }))
        << "the window did not download " << saved << " and end";
    // The wait looked only at the size, so the contents are compared here.
    EXPECT_TRUE(readFile(saved) == generatedBytes(53, 0, 120000));
    EXPECT_FALSE(std::filesystem::exists(home + "/.local/share/Fetchpane/DINFO.tmp"));
}

// Configures, builds and runs a small project that knows the package only through find_package. It
// links the runtime target and not the Downloader library itself, which it reaches through the
// registry when it runs. So building needs no registration, but running does.
TEST_F(Install, AHostBuildsAgainstTheInstalledPackage)
{
    std::filesystem::create_directories(dir.file("host"));
    // The project sets no C++ standard and no include paths, so what the headers need beyond the
    // compiler's defaults has to come with the imported target.
    writeFile(dir.file("host/CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.16)\nproject(Host CXX)\n"
              "find_package(Downloader 1.0 REQUIRED)\n"
              "add_executable(host main.cpp)\ntarget_link_libraries(host PRIVATE Downloader::runtime)\n"
              "target_compile_definitions(host PRIVATE MODULE_DIR=\"${Downloader_MODULE_DIR}\")\n");
    // initNew comes before the property is read, so the printed number is the control's initial
    // value. A value that does not convert to a number prints as 0 and fails the comparison at the
    // end.
    writeFile(dir.file("host/main.cpp"), R"(
#include "control/Identifiers.h"
#include "platform/runtime/Registry.h"
#include <cstdio>
using namespace dl::com;
int main()
{
    Ptr<Dispatch> control;
    const CreateResult c = createInstance(dl::ids::kProgIdDownLoad, dl::ids::kIidDownLoad, control.put());
    if (!hr::succeeded(c.hr)) {
        std::fprintf(stderr, "%s\n", c.error.c_str());
        return 1;
    }
    control.query<PersistPropertyBag>(kIidPersistPropertyBag)->initNew();
    Variant chunk;
    control->invoke(dl::ids::disp::kChunk, InvokeKind::Get, {}, &chunk);
    std::printf("%s CHUNK %d\n", MODULE_DIR, chunk.toLong().value_or(0));
}
)");
    // CMAKE_PREFIX_PATH leads find_package to the staged tree. The host gets the same compiler as
    // the library because C++ objects cross between the two.
    RunResult r = runProcess({CMAKE_COMMAND, "-S", dir.file("host"), "-B", dir.file("host/build"),
                              "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" CXX_COMPILER},
                             {}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = runProcess({CMAKE_COMMAND, "--build", dir.file("host/build")}, {}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    ASSERT_EQ(runProcess({at("bin/dlreg"), at(LIBDIR "/downloader/libDownloader.so")}, env).status, 0);
    r = runProcess({dir.file("host/build/host")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The folder printed must be the staged one, not /usr/local, so the package has to work out
    // its paths from where it lies.
    EXPECT_EQ(r.out, at(LIBDIR "/downloader") + " CHUNK 1024\n");
}

// The example host of the tree, on the typed client, as the README builds it,
// both ways; it brings no services, and the library gives it console services
// without loading Qt.
TEST_F(Install, TheExampleHostBuildsWithTheCMakePackageAndWithPkgConfigAndMapsNoQt)
{
    RunResult r = runProcess({CMAKE_COMMAND, "-S", EXAMPLE_HOST_DIR, "-B", dir.file("example"),
                              "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" CXX_COMPILER},
                             {}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = runProcess({CMAKE_COMMAND, "--build", dir.file("example")}, {}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = runProcess({"pkg-config", "--modversion", "downloader"}, pkgConfigEnv());
    EXPECT_EQ(r.out, "1.0\n") << r.err;
    r = compileWithPkgConfig(std::string(EXAMPLE_HOST_DIR) + "/main.cpp", dir.file("dlhost-pc"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    TestServer server;
    // The slow body keeps the host alive long enough to be inspected: 200 KiB at 2 ms per KiB take
    // about 400 ms.
    Reply slow;
    slow.generatedSize = 200 * 1024;
    slow.seed = 51;
    slow.bodyDelayPerKiB = std::chrono::milliseconds(2);
    server.reply("/e.bin", slow);
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    ASSERT_EQ(runProcess({at("bin/dlreg"), at(LIBDIR "/downloader/libDownloader.so")}, env).status, 0);
    int n = 0;
    for (const std::string& host : {dir.file("example/dlhost"), dir.file("dlhost-pc")}) {
        SCOPED_TRACE(host);
        const std::string target = dir.file("e" + std::to_string(n++) + ".bin");
        // The server goes on counting across both hosts. Waiting for one request more than before
        // keeps the first host's requests from passing for the second's.
        const std::size_t before = server.requestCount();
        // Started without waiting for its end, because its memory maps can be read only while it
        // runs.
        const pid_t pid = spawnProcess({host, server.url("/e.bin"), target}, env, dir.file("out"), dir.file("err"));
        ASSERT_GT(pid, 0);
        // The services are chosen before the request goes out.
        ASSERT_TRUE(server.waitForRequests(before + 1));
        const std::string mapped = maps(pid);
        const auto status = waitProcess(pid, std::chrono::seconds(60));
        // No value means that the host did not end within the 60 seconds, and there is then no
        // status to look at.
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << readFile(dir.file("err"));
        // This also proves that the maps were read in time: an empty text would pass the two
        // checks for absent libraries below.
        EXPECT_THAT(mapped, ::testing::HasSubstr("libDownloader.so"));
        EXPECT_THAT(mapped, ::testing::Not(::testing::HasSubstr("libQt6"))) << "a console host maps Qt";
        EXPECT_THAT(mapped, ::testing::Not(::testing::HasSubstr("libDownloaderQt.so")));
        EXPECT_TRUE(readFile(target) == generatedBytes(slow.seed, 0, *slow.generatedSize));
        EXPECT_THAT(readFile(dir.file("err")), ::testing::HasSubstr("Download Successful!"));
    }
}

// A host's own services compile against the installed headers alone and
// leave the transfer to the library, which pumps through them while it waits.
TEST_F(Install, AHostsOwnServicesLeaveTheTransferToTheLibrary)
{
    // The order in main matters. The site is set and the sink advised before the download starts,
    // so the services are in place and the completion event is heard. Both are withdrawn before
    // the control is released, because host is declared after control and would be destroyed
    // first, leaving it with pointers to a dead object. The completed flag stays true whatever
    // events follow.
    writeFile(dir.file("own.cpp"), R"(
#include <downloader/control/Identifiers.h>
#include <downloader/platform/runtime/Registry.h>
#include <downloader/platform/runtime/Text.h>
#include <downloader/platform/services/PlatformServices.h>
#include <chrono>
#include <cstdio>
#include <thread>
using namespace dl;
using namespace dl::com;
struct Services : PlatformServices {
    int pumps = 0;
    void pumpMessages(int maxWaitMs) override
    {
        ++pumps;
        std::this_thread::sleep_for(std::chrono::milliseconds(maxWaitMs));
    }
    bool canAsk() override { return false; }
    int messageBox(std::u16string_view, std::u16string_view, int) override { return box::kNo; }
    std::u16string inputBox(std::u16string_view, std::u16string_view, std::u16string_view) override { return {}; }
    float clockSeconds() override
    {
        using namespace std::chrono;
        return duration<float>(steady_clock::now().time_since_epoch()).count();
    }
    ConnectionState connectionState() override { return {1, 2}; }
};
struct Host : ControlSite, EventSink {
    Services own;
    bool completed = false;
    PlatformServices* services() override { return &own; }
    void onEvent(DispId id, std::span<Variant>) override { completed = completed || id == ids::event::kDLComplete; }
};
int main(int, char** argv)
{
    Ptr<Dispatch> control;
    if (!hr::succeeded(createInstance(ids::kProgIdDownLoad, ids::kIidDownLoad, control.put()).hr))
        return 1;
    Host host;
    auto site = control.query<Control>(kIidControl);
    site->setClientSite(&host);
    site->advise(&host);
    control.query<PersistPropertyBag>(kIidPersistPropertyBag)->initNew();
    Variant url = fromUtf8(argv[1]), file = fromUtf8(argv[2]);
    control->invoke(ids::disp::kUrl, InvokeKind::Let, {&url, 1}, nullptr);
    control->invoke(ids::disp::kSaveLocation, InvokeKind::Let, {&file, 1}, nullptr);
    control->invoke(ids::disp::kGetFileInformation, InvokeKind::Method, {}, nullptr);
    control->invoke(ids::disp::kDownLoad, InvokeKind::Method, {}, nullptr);
    site->unadvise(&host);
    site->setClientSite(nullptr);
    control = {};
    std::printf("%s %s\n", host.completed ? "completed" : "failed", host.own.pumps > 0 ? "pumped" : "not pumped");
    return host.completed ? 0 : 1;
}
)");
    RunResult r = compileWithPkgConfig(dir.file("own.cpp"), dir.file("own"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    TestServer server;
    // The 100 ms before the headers give the library something to wait for. An instant local
    // answer could finish without a single call to pumpMessages.
    server.reply("/o.bin", {.body = generatedBytes(52, 0, 50000), .headerDelay = std::chrono::milliseconds(100)});
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    ASSERT_EQ(runProcess({at("bin/dlreg"), at(LIBDIR "/downloader/libDownloader.so")}, env).status, 0);
    r = runProcess({dir.file("own"), server.url("/o.bin"), dir.file("o.bin")}, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The whole output is compared, so the event has to arrive, the host's own pump has to be
    // used, and nothing else may be printed to standard output.
    EXPECT_EQ(r.out, "completed pumped\n");
    EXPECT_TRUE(readFile(dir.file("o.bin")) == generatedBytes(52, 0, 50000));
}
