// The install rules: into a staging folder (DESTDIR), the expected files are
// there, the installed tools download after registering the installed library,
// and a C++ host builds against the installed CMake package.
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

#include <gmock/gmock.h>

#include <filesystem>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace dl::test;

namespace {

struct Install : ::testing::Test {
    TempDir dir;
    std::string prefix = dir.file("stage") + "/usr/local";

    void SetUp() override
    {
        const RunResult r = runProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", "/usr/local"},
                                       {{"DESTDIR", dir.file("stage")}}, std::chrono::seconds(100));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    std::string at(const std::string& relative) const { return prefix + "/" + relative; }
};

} // namespace

TEST_F(Install, InstalledToolsDownloadAfterRegisteringTheInstalledLibrary)
{
    const std::string lib = at(LIBDIR "/downloader/libDownloader.so");
    for (const std::string& f : {at("bin/dlcli"), at("bin/dlreg"), at("bin/dlprops"), at("bin/Fetchpane"), lib, at(LIBDIR "/downloader/libDownloaderQt.so"),
                                at("share/man/man1/dlcli.1"), at("share/man/man1/dlreg.1"),
                                at("include/downloader/platform/runtime/Component.h"),
                                at("include/downloader/control/Identifiers.h"),
                                at(LIBDIR "/cmake/Downloader/DownloaderConfig.cmake")})
        EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;

    TestServer server;
    server.reply("/i.bin", {.body = "installed"});
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    RunResult r = runProcess({at("bin/dlreg"), lib}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    r = runProcess({at("bin/dlcli"), "-q", server.url("/i.bin"), dir.file("i.bin")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("i.bin")), "installed");
}

TEST_F(Install, AHostBuildsAgainstTheInstalledPackage)
{
    std::filesystem::create_directories(dir.file("host"));
    writeFile(dir.file("host/CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.16)\nproject(Host CXX)\n"
              "find_package(Downloader 1.0 REQUIRED)\n"
              "add_executable(host main.cpp)\ntarget_link_libraries(host PRIVATE Downloader::runtime)\n"
              "target_compile_definitions(host PRIVATE MODULE_DIR=\"${Downloader_MODULE_DIR}\")\n");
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
    EXPECT_EQ(r.out, at(LIBDIR "/downloader") + " CHUNK 1024\n");
}
