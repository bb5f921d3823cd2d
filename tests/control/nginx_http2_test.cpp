// HTTP/2 as Debian's nginx offers it over TLS (ALPN): the status read as a
// number where no status line has it, ranges for a resume, a reply without a
// length refused; plain http stays HTTP/1.1.
#include "platform/transfer/CurlTransfer.h" // the harness makes its controls' transfers on libcurl
#include "support/Harness.h"
#include "support/Process.h"
#include "tools/loopback/TestCa.h"
#include "tools/loopback/TestServer.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

using namespace dl;
using namespace dl::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr std::size_t kSize = 3 * 1024 * 1024 + 123;

// Text without "<!--#", so the server-side includes that take the length
// away leave it as it is.
std::string pattern(std::size_t n)
{
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    return s;
}

struct Http2 : ::testing::Test {
    TempDir www, out;
    std::string source = generatedBytes(51, 0, kSize);
    std::string text = pattern(200000);
    std::unique_ptr<Nginx> nginx;

    void SetUp() override
    {
        writeFile(www.file("a.bin"), source);
        std::filesystem::create_directories(www.path() / "nolength");
        writeFile(www.file("nolength/s.txt"), text);
        // Server-side includes drop the Content-Length: chunked over 1.1, a bare stream over 2.
        nginx = std::make_unique<Nginx>(
            www.path().string(), Nginx::Options{.tlsHttp2 = true,
                                                .serverConfig = "    location /nolength/ { ssi on; ssi_types *; }\n"
                                                                "    location = /forbidden { return 403; }\n"});
        ASSERT_TRUE(nginx->running()) << nginx->error();
    }
    void trust(ControlFixture& f) { f.services.settings.caFile = testPki().caFile; }
};

} // namespace

TEST_F(Http2, TheTransferSpeaksHttp2OverTlsAndHttp11OverPlainHttp)
{
    struct Case {
        std::string url;
        const char* statusLine;
        int status;
    } cases[] = {
        {nginx->tlsUrl("/a.bin"), "HTTP/2 200", 200},
        {nginx->tlsUrl("/missing.bin"), "HTTP/2 404", 404},
        {nginx->url("/a.bin"), "HTTP/1.1 200 OK", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ScriptedServices services;
        services.settings.caFile = testPki().caFile;
        auto t = makeCurlTransfer(services, services.settings);
        t->setUrl(fromUtf8(c.url));
        t->execute(u"GET", u"");
        ReplyState reply = t->waitForReply(100);
        while (reply.awaited) // the header timeout ends it
            reply = t->waitForReply(100);
        ASSERT_FALSE(reply.failure) << reply.failure->what();
        EXPECT_THAT(narrow(t->getHeader()), StartsWith(c.statusLine));
        EXPECT_EQ(t->statusCode(), c.status);
    }
}

TEST_F(Http2, RepliesAreSortedByTheirStatusAndDownloadWhole)
{
    struct Case {
        const char* name;
        std::string path;
        bool anySize;
        std::string lastEvent;
        std::int16_t fileExists, resumeSupported;
        const std::string* body; // what the file holds after DownLoad
        ::testing::Matcher<std::string> cause;
    };
    const Case cases[] = {
        {"200", "/a.bin", false, "StatusChange:Download Successful!", -1, -1, &source, ""},
        {"404", "/missing.bin", false, "DLECode:1", 0, 0, nullptr, HasSubstr("HTTP 404")},
        {"403", "/forbidden", false, "DLECode:1", -1, 0, nullptr, HasSubstr("HTTP 403")},
        {"no length", "/nolength/s.txt", false, "DLECode:1", -1, -1, nullptr,
         HasSubstr("The reply gives no usable Content-Length")},
        // libcurl ends a stream reset with NO_ERROR as it ends a whole one: refused as a body only a
        // closing connection ends is.
        {"no length, AnySize", "/nolength/s.txt", true, "DLECode:1", -1, -1, nullptr, HasSubstr("HTTP/2 stream")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlFixture f;
        trust(f);
        if (c.anySize)
            f.let(ids::disp::kAnySize, com::kTrue);
        f.let(ids::disp::kChunk, std::int32_t{65536});
        f.setUrl(nginx->tlsUrl(c.path));
        const std::string target = out.file(std::string("f-") + c.name);
        f.setSaveLocation(target);
        f.control->getFileInformation();
        const std::string headerCause = narrow(f.get(ids::disp::kErrorCause).toText());
        EXPECT_EQ(f.flag(ids::disp::kFileExists), c.fileExists);
        EXPECT_EQ(f.flag(ids::disp::kResumeSupported), c.resumeSupported); // HTTP/2 keeps 1.1's ranges
        f.control->downLoad();
        EXPECT_EQ(f.log.events.back(), c.lastEvent);
        if (c.body) {
            EXPECT_TRUE(readFile(target) == *c.body);
            EXPECT_EQ(f.get(ids::disp::kFileSize64).toInt64(),
                      c.anySize ? -1 : static_cast<std::int64_t>(c.body->size()));
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        EXPECT_THAT(headerCause, c.cause);
    }
}

TEST_F(Http2, ADownloadCutByACancelResumesWithARangeOverHttp2)
{
    const std::string target = out.file("a.bin");
    {
        ControlFixture f;
        trust(f);
        f.let(ids::disp::kChunk, std::int32_t{65536});
        f.setUrl(nginx->tlsUrl("/a.bin"));
        f.setSaveLocation(target);
        f.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
            if (id == ids::event::kRecievedBytes && args[0].toLong() >= 1024 * 1024 && f.flag(ids::disp::kCCancel) == 0)
                f.control->cancel();
        };
        f.control->getFileInformation();
        f.control->downLoad();
        ASSERT_EQ(f.log.events.back(), "StatusChange:Cancelled.");
    }
    const auto cut = std::filesystem::file_size(target);
    ASSERT_GE(cut, 1024u * 1024u);
    ASSERT_LT(cut, kSize);

    ControlFixture g;
    trust(g);
    g.let(ids::disp::kChunk, std::int32_t{65536});
    g.setUrl(nginx->tlsUrl("/a.bin"));
    g.setSaveLocation(target);
    g.control->getFileInformation();
    g.log.clear();
    g.control->dlResume();
    EXPECT_EQ(g.log.events.back(), "StatusChange:Download Successful!");
    EXPECT_EQ(g.log.only({"RecievedBytes"}).front(),
              "RecievedBytes:" + std::to_string(cut + 65536)); // appended to the part, not fetched anew
    EXPECT_TRUE(readFile(target) == source);
}
