// dlcli over several connections against Debian's nginx pacing each one, as
// mirrors and CDNs do: interrupted by a signal, then continued with -c, over
// HTTP/1.1 and over HTTP/2 (one stream on each connection), the file whole.
#include "support/CaseName.h"
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestCa.h"
#include "tools/loopback/TestServer.h"

#include "control/PieceRecord.h"
#include "downloader/Text.h"

#include <gmock/gmock.h>

#include <signal.h>

#include <filesystem>

using namespace dl;
using namespace dl::test;
using ::testing::HasSubstr;

namespace {

using dl::test::PrintTo;

struct Protocol {
    const char* name;
    bool tls; // HTTP/2 by ALPN
};

struct NginxConnections : ::testing::TestWithParam<Protocol> {
    TempDir www, out;
    const std::string source = generatedBytes(71, 0, 4 * 1024 * 1024 + 4321);
    std::unique_ptr<Nginx> nginx;
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", out.file("registry.ini")},
                                           {"DOWNLOADER_CA_FILE", testPki().caFile}};

    void SetUp() override
    {
        writeFile(www.file("f.bin"), source);
        // nginx sends each second's share at once: 512 KB/s a connection
        // makes the file take seconds over four.
        nginx = std::make_unique<Nginx>(
            www.path().string(), Nginx::Options{.tlsHttp2 = true,
                                                .serverConfig = "    location /paced/ { alias " + www.path().string() +
                                                                "/; limit_rate 512k; }\n"});
        ASSERT_TRUE(nginx->running()) << nginx->error();
        const RunResult r = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string url(const std::string& path) const { return GetParam().tls ? nginx->tlsUrl(path) : nginx->url(path); }
};

} // namespace

TEST_P(NginxConnections, ASignalThenContinueGivesTheFileWhole)
{
    const std::string target = out.file("f.bin"), part = target + ".part";
    const pid_t pid = spawnProcess({DLCLI, "-x", "4", "--chunk", "65536", url("/paced/f.bin"), target}, env,
                                   out.file("stdout"), out.file("err"));
    ASSERT_GT(pid, 0);
    // The first quarter's line: every connection is under way.
    ASSERT_TRUE(eventually([&] { return readFile(out.file("err")).find("% ") != std::string::npos; }))
        << "no progress line: " << readFile(out.file("err"));
    ::kill(pid, SIGINT);
    const auto status = waitProcess(pid, std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(*status, -SIGINT) << readFile(out.file("err"));
    EXPECT_THAT(readFile(out.file("err")), HasSubstr("the part written stays in " + part));
    ASSERT_FALSE(std::filesystem::exists(target));
    const auto found = pieces::readRecord(fromUtf8(part));
    ASSERT_TRUE(found.ofThisPart) << "no record beside " << part;
    EXPECT_GT(found.record->proven.size(), 1u) << "only one piece was under way";
    EXPECT_EQ(found.record->version.length, static_cast<std::int64_t>(source.size()));

    const RunResult resumed = runProcess({DLCLI, "-q", "-c", "-x", "4", url("/f.bin"), target}, env);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(readFile(target) == source) << "not the file whole: " << readFile(target).size() << " bytes";
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_THAT(hiddenFiles(out.path()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Connections, NginxConnections,
                         ::testing::Values(Protocol{"Http11", false}, Protocol{"Http2", true}), RowName());
