// dlcli and Fetchpane, as processes, with files past 2 GiB and replies
// without a length: what arrives whole is saved whole, what breaks off leaves
// the earlier copy as it was and ends with an error.
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace dl::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWhole = 2147487744; // 2 GiB and 4 KiB
constexpr std::uint64_t kPart = 2147483000;
constexpr std::size_t kSize = 300000;
const std::string kEarlier = "the user's earlier copy";

struct Row {
    const char* name;
    Reply reply;
    bool completes; // else the earlier copy stays as it was
};

std::vector<Row> rows()
{
    const auto body = [](Reply r) {
        r.generatedSize = kSize;
        r.seed = 61;
        return r;
    };
    return {
        {"chunked, whole", body({.chunked = true}), true},
        {"chunked, cut at half", body({.chunked = true, .closeAfter = kSize / 2}), false},
        {"close-delimited, cut at half", body({.contentLength = false, .closeAfter = kSize / 2}), false},
    };
}

// The bytes of `path` from `offset` on, `count` of them.
std::string readAt(const std::string& path, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = ::pread(fd, bytes.data(), count, static_cast<off_t>(offset));
    ::close(fd);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

struct Hosts : ::testing::Test {
    TempDir dir;
    TestServer server;
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};

    void SetUp() override
    {
        const RunResult r = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Fetchpane as a launcher starts it: a hand-off file beside a copy of
    // the program, offscreen, where it ends with the download (0: completed).
    RunResult fetchpane(const std::string& url, const fs::path& program)
    {
        fs::create_directories(program / "My Downloaded Files");
        if (!fs::exists(program / "Fetchpane"))
            fs::copy_file(FETCHPANE, program / "Fetchpane");
        writeFile((program / "DINFO.tmp").string(), "launcher\r\nURL:" + url + "\r\nFLE:f.bin\r\nUSR:tester\r\n");
        auto e = env;
        e["QT_QPA_PLATFORM"] = "offscreen";
        return runProcess({(program / "Fetchpane").string()}, e, std::chrono::seconds(120));
    }
};

} // namespace

TEST_F(Hosts, DlcliSavesAReplyWithoutALengthWholeOrKeepsTheEarlierCopy)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        server.reply("/f.bin", row.reply);
        const std::string target = dir.file("f.bin");
        writeFile(target, kEarlier);
        const RunResult r = runProcess({DLCLI, "--chunk", "8192", server.url("/f.bin"), target}, env);
        if (row.completes) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readFile(target) == generatedBytes(61, 0, kSize));
            EXPECT_THAT(r.err, HasSubstr("saved " + target + " (300000 bytes)"));
        } else {
            EXPECT_NE(r.status, 0) << r.err;
            EXPECT_EQ(readFile(target), kEarlier);
            EXPECT_THAT(r.err, HasSubstr("dlcli: " + server.url("/f.bin") + ": "));
        }
    }
}

TEST_F(Hosts, FetchpaneSavesAReplyWithoutALengthWholeOrKeepsTheEarlierCopy)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        server.reply("/f.bin", row.reply);
        const fs::path program = dir.path() / "program";
        const std::string target = (program / "My Downloaded Files" / "f.bin").string();
        fs::create_directories(program / "My Downloaded Files");
        writeFile(target, kEarlier);
        const RunResult r = fetchpane(server.url("/f.bin"), program);
        if (row.completes) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readFile(target) == generatedBytes(61, 0, kSize));
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(readFile(target), kEarlier);
        }
    }
}

// A part of 2147483000 bytes (sparse) of a file of 2147487744: the rest
// comes with a range request, and the file ends whole.
TEST_F(Hosts, DlcliResumesAPartPast2GiBToTheWholeFile)
{
    server.resource("/big.bin", {.generatedSize = kWhole, .seed = 62, .etag = "\"v1\""});
    const std::string target = dir.file("big.bin");
    writeFile(target, "");
    fs::resize_file(target, kPart);
    const RunResult r = runProcess({DLCLI, "-c", "--chunk", "65536", server.url("/big.bin"), target}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("saved " + target + " (2147487744 bytes)"));
    EXPECT_EQ(server.requests().back().header("Range").value_or(""), "bytes=2147483000-");
    ASSERT_EQ(fs::file_size(target), kWhole);
    EXPECT_TRUE(readAt(target, kPart, kWhole - kPart) == generatedBytes(62, kPart, kWhole - kPart));
}

// On a terminal the progress line of a total nobody announced shows the
// bytes and the speed, and no share of a total.
TEST_F(Hosts, DlcliShowsAnUnknownTotalAsBytesAndSpeedOnly)
{
    server.reply(
        "/f.bin",
        {.generatedSize = kSize, .seed = 61, .chunked = true, .bodyDelayPerKiB = std::chrono::milliseconds(1)});
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string terminal = ::ttyname(slave);
    const pid_t pid =
        spawnProcess({DLCLI, "--chunk", "8192", server.url("/f.bin"), dir.file("f.bin")}, env, {}, terminal);
    ::close(slave);
    ASSERT_GT(pid, 0);
    std::string shown;
    std::optional<int> status;
    const bool ended = eventually([&] {
        appendAvailable(master, shown);
        status = waitProcess(pid, std::chrono::milliseconds(0));
        return status.has_value();
    });
    ::close(master);
    ASSERT_TRUE(ended) << shown;
    EXPECT_EQ(*status, 0) << shown;
    EXPECT_THAT(shown, ::testing::ContainsRegex("\r[0-9.]+ (B|KiB)  [0-9.]+ (B|KiB|MiB|GiB)/s\033\\[K"));
    EXPECT_THAT(shown, ::testing::Not(HasSubstr("%")));
}

// A retry after a chunked body broke off: the earlier copy it left as it was
// is no part to continue, so the retry asks for the whole file again.
TEST_F(Hosts, DlcliRetriesABodyWithoutALengthWholeNotFromTheEarlierCopy)
{
    const std::string whole = generatedBytes(64, 0, kSize);
    auto served = std::make_shared<std::atomic<int>>(0);
    server.handle("/f.bin", [served](const RecordedRequest& req) {
        if ((*served)++ == 0)
            return Reply{.generatedSize = kSize, .seed = 64, .chunked = true, .closeAfter = kSize / 2};
        // A server that honours ranges would splice its tail onto the earlier copy.
        if (const auto range = req.header("Range"); range && range->starts_with("bytes=")) {
            const std::uint64_t from = std::stoull(range->substr(6));
            return Reply{.status = "HTTP/1.1 206 Partial Content",
                         .headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                           std::to_string(kSize - 1) + "/" + std::to_string(kSize)}},
                         .generatedSize = kSize - from,
                         .generatedOffset = from,
                         .seed = 64};
        }
        return Reply{.generatedSize = kSize, .seed = 64, .chunked = true};
    });
    const std::string target = dir.file("f.bin");
    writeFile(target, kEarlier);
    const RunResult r = runProcess({DLCLI, "--retry", "1", "--chunk", "8192", server.url("/f.bin"), target}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(target) == whole) << readFile(target).size() << " bytes";
    ASSERT_EQ(server.requestCount(), 2u) << r.err; // the cut one, then the retry
    EXPECT_FALSE(server.requests().back().header("Range")) << r.err;
}
