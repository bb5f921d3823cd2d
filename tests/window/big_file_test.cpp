// One whole file past 2 GiB through dlcli and through Fetchpane, from a
// loopback server that makes its bytes on the fly, compared byte for byte
// against the offset-dependent pattern (no second copy on disk). It writes
// 2 GiB twice (one file at a time), so it is a bench test: the sanitizer runs
// leave it out, and a machine without the room skips it, saying so.
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

using namespace dl::test;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWhole = 2147487744; // 2 GiB and 4 KiB

// The offset of the first byte that differs from the pattern, or the length
// when none does.
std::uint64_t firstDifference(const std::string& path, std::uint32_t seed)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<char> got(1 << 20), want(1 << 20);
    std::uint64_t at = 0;
    for (ssize_t n; (n = ::read(fd, got.data(), got.size())) > 0; at += static_cast<std::uint64_t>(n)) {
        fillGeneratedBytes(seed, at, want.data(), static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; ++i)
            if (got[static_cast<std::size_t>(i)] != want[static_cast<std::size_t>(i)]) {
                ::close(fd);
                return at + static_cast<std::uint64_t>(i);
            }
    }
    ::close(fd);
    return at;
}

} // namespace

TEST(BigFile, DlcliAndFetchpaneSaveAFilePast2GiBByteForByte)
{
    TempDir dir;
    const auto room = fs::space(dir.path()).available;
    if (room < kWhole + (std::uint64_t{512} << 20))
        GTEST_SKIP() << "needs 2.5 GiB free in " << dir.path() << ", has " << (room >> 20) << " MiB";
    TestServer server;
    server.reply("/big.bin", {.generatedSize = kWhole, .seed = 63});
    const std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    ASSERT_EQ(runProcess({DLREG, DOWNLOADER_LIBRARY}, env).status, 0);

    const std::string viaCli = dir.file("big.bin");
    const RunResult cli = runProcess({DLCLI, server.url("/big.bin"), viaCli}, env, std::chrono::minutes(10));
    EXPECT_EQ(cli.status, 0) << cli.err;
    // The count went on past the Long's end, where RecievedBytes holds.
    EXPECT_THAT(cli.err, ::testing::EndsWith("saved " + viaCli + " (2147487744 bytes)\n"));
    EXPECT_EQ(fs::file_size(viaCli), kWhole);
    EXPECT_EQ(firstDifference(viaCli, 63), kWhole);
    fs::remove(viaCli);

    const fs::path program = dir.path() / "program";
    fs::create_directories(program);
    fs::copy_file(FETCHPANE, program / "Fetchpane");
    writeFile((program / "DINFO.tmp").string(),
              "launcher\r\nURL:" + server.url("/big.bin") + "\r\nFLE:big.bin\r\nUSR:tester\r\n");
    auto windowEnv = env;
    windowEnv["QT_QPA_PLATFORM"] = "offscreen";
    const RunResult window = runProcess({(program / "Fetchpane").string()}, windowEnv, std::chrono::minutes(10));
    EXPECT_EQ(window.status, 0) << window.err;
    const std::string viaWindow = (program / "My Downloaded Files" / "big.bin").string();
    EXPECT_EQ(fs::file_size(viaWindow), kWhole);
    EXPECT_EQ(firstDifference(viaWindow, 63), kWhole);
}
