// The install rules: into a staging folder (DESTDIR), the expected files are
// there, the installed tools download after registering the installed library,
// the installed window keeps its files in the user's folders, and a C++ host
// builds against the installed CMake package.
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace dl::test;

namespace {

// Each test gets its own temporary folder and its own full install, so nothing one test registers,
// writes or downloads there is seen by another.
struct Install : ::testing::Test {
    TempDir dir;
    // Where the staged files really lie: DESTDIR joined with the install prefix. SetUp must pass
    // the same two parts. It is built from dir, so dir has to be declared first.
    std::string prefix = dir.file("stage") + "/usr/local";

    void SetUp() override
    {
        // CMake puts DESTDIR in front of the prefix, so bin/dlcli lands in
        // <dir>/stage/usr/local/bin/dlcli while the install itself is told only /usr/local.
        // Nothing is built here; BUILD_DIR must hold a finished build.
        const RunResult r = runProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", "/usr/local"},
                                       {{"DESTDIR", dir.file("stage")}}, std::chrono::seconds(100));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against
        // half an install.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // LIBDIR is a string literal that the callers join to the rest of the path at compile time; it
    // has to be relative to the prefix.
    std::string at(const std::string& relative) const { return prefix + "/" + relative; }
};

} // namespace

TEST_F(Install, InstalledToolsDownloadAfterRegisteringTheInstalledLibrary)
{
    const std::string lib = at(LIBDIR "/downloader/libDownloader.so");
    // EXPECT rather than ASSERT, so one run lists every file that is absent.
    for (const std::string& f : {at("bin/dlcli"), at("bin/dlreg"), at("bin/dlprops"), at("bin/Fetchpane"), lib, at(LIBDIR "/downloader/libDownloaderQt.so"),
                                at("share/man/man1/dlcli.1"), at("share/man/man1/dlreg.1"),
                                at("include/downloader/platform/runtime/Component.h"),
                                at("include/downloader/control/Identifiers.h"),
                                at(LIBDIR "/cmake/Downloader/DownloaderConfig.cmake")})
        EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;

    TestServer server;
    server.reply("/i.bin", {.body = "installed"});
    // dlreg and dlcli must get the same registry file: the first records the library there and the
    // second relies on that record.
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    RunResult r = runProcess({at("bin/dlreg"), lib}, env);
    // Fatal, because the download below means nothing without the registration.
    ASSERT_EQ(r.status, 0) << r.err;
    r = runProcess({at("bin/dlcli"), "-q", server.url("/i.bin"), dir.file("i.bin")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("i.bin")), "installed");
}

TEST_F(Install, TheStagedInstallHoldsTheLicenceManPagesIconsAndAValidDesktopEntry)
{
    for (const std::string& f : {at("share/doc/Fetchpane/LICENSE"), at("share/doc/Fetchpane/README.md"),
                                at("share/man/man1/dlcli.1"), at("share/man/man1/dlreg.1"),
                                at("share/man/man1/Fetchpane.1"), at("share/man/man1/dlprops.1"),
                                at("share/icons/hicolor/scalable/apps/fetchpane.svg"),
                                at("share/icons/hicolor/48x48/apps/fetchpane.png"),
                                at("share/icons/hicolor/32x32/apps/fetchpane.png"),
                                at("share/applications/fetchpane.desktop")})
        EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;
    EXPECT_THAT(readFile(at("share/doc/Fetchpane/LICENSE")),
                ::testing::HasSubstr("Copyright (c) 2026 the Downloader developers"));
    // The line ends on both sides make this match the whole line, not a longer key or value that
    // contains the text.
    EXPECT_THAT(readFile(at("share/applications/fetchpane.desktop")), ::testing::HasSubstr("\nStartupWMClass=Fetchpane\n"));
    const RunResult r = runProcess({"desktop-file-validate", at("share/applications/fetchpane.desktop")});
    EXPECT_EQ(r.status, 0) << "desktop-file-validate (Debian desktop-file-utils): " << r.out << r.err;
    // The validator can print warnings and still exit with 0; demanding no output makes those fail
    // too.
    EXPECT_EQ(r.out + r.err, "");
}

namespace {

// Every path under a folder, with its size: what a run may have added or changed.
std::set<std::string> snapshot(const std::filesystem::path& folder)
{
    // Folder iteration has no fixed order; the sorted set lets two snapshots be compared directly.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::error_code ec;
        // Folders and other entries that are not regular files count as size 0. The error_code
        // overloads keep an entry that cannot be examined from throwing.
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
    // Registered once for both runs, with the registry file outside the stage folder that the
    // snapshots cover.
    ASSERT_EQ(runProcess({at("bin/dlreg"), at(LIBDIR "/downloader/libDownloader.so")}, {{"DL_REGISTRY_FILE", registry}}).status, 0);

    struct Run {
        const char* name;
        std::optional<uid_t> user; // nullopt: as whoever runs the test
    } runs[] = {{"as the test's own user", std::nullopt}, {"as another user", 65534}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // Only root can switch to another user. The loop goes on instead of skipping the test, so
        // the run as the test's own user still counts.
        if (run.user && ::getuid() != 0) {
            std::cout << "not root: the run as another user is left out\n";
            continue;
        }
        // Separate trees, so a file left by the first run cannot satisfy the checks of the second.
        const std::string user = dir.file(run.user ? "nobody" : "self");
        const std::string home = user + "/home", data = user + "/data", config = user + "/config";
        for (const std::string& d : {home, data + "/Fetchpane", config + "/Fetchpane", user + "/runtime"})
            std::filesystem::create_directories(d);
        // The user's download folder, as xdg-user-dirs-update writes it; not made yet.
        writeFile(config + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
        // The hand-off: a first line without a tag, then tagged lines for address, file name and
        // user, each ended by CR LF.
        writeFile(data + "/Fetchpane/DINFO.tmp", "launcher\r\nURL:" + server.url("/window.bin") + "\r\nFLE:window.bin\r\nUSR:ann\r\n");
        writeFile(config + "/Fetchpane/DSETT.ini", "\"\r\nCLS:1\r\n\"\r\n"); // closes itself when completed
        ::chmod((user + "/runtime").c_str(), 0700);
        std::vector<std::string> argv{at("bin/Fetchpane")};
        if (run.user) {
            // Ownership changes only after every file is written, since files made later would
            // belong to root. lchown acts on a link itself, not on its target.
            for (const auto& e : std::filesystem::recursive_directory_iterator(user))
                ASSERT_EQ(::lchown(e.path().c_str(), *run.user, *run.user), 0) << e.path();
            // The recursive iterator yields what is inside the folder but not the folder itself.
            ASSERT_EQ(::chown(user.c_str(), *run.user, *run.user), 0);
            // Clearing the supplementary groups matters as much as the user id: root's groups
            // could otherwise still grant access to the prefix.
            argv = {"setpriv", "--reuid=" + std::to_string(*run.user), "--regid=" + std::to_string(*run.user),
                    "--clear-groups", "--", at("bin/Fetchpane")};
        }
        // Taken after the install and the registration, so a difference can only come from the
        // window's run.
        const auto before = snapshot(dir.file("stage"));
        // The offscreen platform needs no display. The window has to close by itself, which the
        // CLS:1 setting asks for, or the run hits the 60 second limit.
        const RunResult r = runProcess(argv,
                                       {{"HOME", home}, {"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", config},
                                        {"XDG_RUNTIME_DIR", user + "/runtime"}, {"DL_REGISTRY_FILE", registry},
                                        {"QT_QPA_PLATFORM", "offscreen"}},
                                       std::chrono::seconds(60));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Compared inside EXPECT_TRUE so a failure does not print 50000 characters. Fetched comes
        // from user-dirs.dirs, with $HOME replaced by this run's home.
        EXPECT_TRUE(readFile(home + "/Fetched/My Downloaded Files/window.bin") == std::string(50000, 'w'))
            << "not in the user's download folder";
        // The hand-off file is used up by the run, while the settings file stays and keeps its
        // choice.
        EXPECT_FALSE(std::filesystem::exists(data + "/Fetchpane/DINFO.tmp"));
        EXPECT_THAT(readFile(config + "/Fetchpane/DSETT.ini"), ::testing::HasSubstr("CLS:1"));
        EXPECT_EQ(snapshot(dir.file("stage")), before);
    }
}

TEST_F(Install, AHostBuildsAgainstTheInstalledPackage)
{
    std::filesystem::create_directories(dir.file("host"));
    // CMake keeps the inner quotes of MODULE_DIR="...", so the host's code sees the macro as a
    // string literal.
    writeFile(dir.file("host/CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.16)\nproject(Host CXX)\n"
              "find_package(Downloader 1.0 REQUIRED)\n"
              "add_executable(host main.cpp)\ntarget_link_libraries(host PRIVATE Downloader::runtime)\n"
              "target_compile_definitions(host PRIVATE MODULE_DIR=\"${Downloader_MODULE_DIR}\")\n");
    // The host links only the runtime and creates the control by its ProgID. A CHUNK that is no
    // number prints as 0 and so fails the final comparison.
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
    // The prefix path sends find_package to the staged copy.
    RunResult r = runProcess({CMAKE_COMMAND, "-S", dir.file("host"), "-B", dir.file("host/build"),
                              "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" CXX_COMPILER},
                             {}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = runProcess({CMAKE_COMMAND, "--build", dir.file("host/build")}, {}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Building needs no registry, but running does: createInstance has to find the library through
    // it.
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    ASSERT_EQ(runProcess({at("bin/dlreg"), at(LIBDIR "/downloader/libDownloader.so")}, env).status, 0);
    r = runProcess({dir.file("host/build/host")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The module folder must be the staged one, not plain /usr/local, so the package has to work
    // out its paths from where it lies. 1024 is CHUNK on a control fresh from initNew.
    EXPECT_EQ(r.out, at(LIBDIR "/downloader") + " CHUNK 1024\n");
}
