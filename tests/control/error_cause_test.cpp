// The ErrorCause line: why the last long method failed, beside events and
// status texts that stay exactly as they were.
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace dl;
using namespace dl::test;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// The whole event list of a header request that fails, compared entry for entry, so an added,
// missing or reordered event fails the test. Causes as different as an unknown host and an HTTP
// 500 must give this same list; only ErrorCause and ErrorKind tell them apart.
const std::vector<std::string> kHeaderError = {
    "StatusChange:Initiating Connection.", "StatusChange:Connection Accepted, Retrieving File Information.",
    "DLError:Error Reading File Headers.", "StatusChange:Error Reading File Headers!", "DLECode:3"};

std::string cause(ControlFixture& f) { return narrow(f.get(ids::disp::kErrorCause).toText()); }
// An ErrorKind that does not convert to a long reads as -1.
std::int32_t kind(ControlFixture& f) { return f.get(ids::disp::kErrorKind).toLong().value_or(-1); }

// A plain-HTTP server that answers whatever comes, as a real one answers a TLS
// hello on its plain port: with a 400 in clear text.
class PlainGreeter {
public:
    PlainGreeter()
    {
        // The result needs no check of its own: a failed call leaves -1, on which the bind below
        // fails and throws.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing the struct leaves sin_port at 0, so the kernel picks a free port; getsockname
        // then writes the chosen one back into the same struct.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("greeter: no socket");
        port_ = ntohs(a.sin_port);
        // Started last, once fd_ is listening: a client that connects before the first accept
        // waits in the backlog instead of being refused.
        thread_ = std::thread([this] {
            int c;
            while ((c = ::accept(fd_, nullptr, nullptr)) >= 0) {
                char buf[512];
                (void)::recv(c, buf, sizeof buf, 0);
                // Sent with sizeof reply - 1, which leaves out the string's terminating zero byte.
                const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~PlainGreeter()
    {
        ::shutdown(fd_, SHUT_RDWR); // ends the accept
        // Joined before the close, so the thread never calls accept on a descriptor number that is
        // closed or already reused.
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // The thread's lambda holds this, so the object must stay where it was built; the thread
    // member rules out copying, and the declared destructor keeps a move from being generated.
    std::thread thread_;
};

} // namespace

TEST(ErrorCause, SaysWhyBesideTheUnchangedEvents)
{
    TestServer server;
    server.reply("/f", {.body = "payload"});
    server.reply("/500", {.status = "HTTP/1.1 500 Internal Server Error", .body = "oops"});
    const std::uint16_t closedPort = refusingPort();
    PlainGreeter plain;
    // One header line of 200 * 1024 = 204800 bytes in an otherwise ordinary reply, so its size is
    // what makes the request fail.
    server.reply("/long-header", {.headers = {{"X-Long", std::string(200 * 1024, 'h')}}, .body = "payload"});
    TestServer secure({.tls = true});
    // The target is a live address that answers with a payload, so the failure has to come from
    // refusing the step down to http, not from a dead link.
    secure.reply("/to-plain", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", server.url("/f")}}});
    struct Case {
        const char* name;
        std::string url;
        // Empty means the header request itself must fail.
        std::string saveLocation; // set: DownLoad follows a header request that succeeded
        ::testing::Matcher<std::string> cause;
        std::int32_t kind; // ErrorKind: what a host tells its user (a script its exit status)
    };
    namespace k = ids::error_kind;
    // The ftp row uses the port of the running server, so a refused connection cannot be what
    // fails it.
    const std::string port = std::to_string(server.port());
    // clang-format off
    const Case cases[] = {
        {"unknown host", "http://example.invalid/x", "", HasSubstr("Could not resolve host: example.invalid"), k::kNetwork},
        {"refused port", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", "",
         HasSubstr("Failed to connect to 127.0.0.1 port " + std::to_string(closedPort)), k::kNetwork},
        {"TLS to a plain port", "https://127.0.0.1:" + std::to_string(plain.port()) + "/f", "",
         HasSubstr("The secure connection could not be established"), k::kTls},
        {"500", server.url("/500"), "", "HTTP 500 Internal Server Error", k::kReply},
        {"ftp address", "ftp://127.0.0.1:" + port + "/f", "", HasSubstr("only http and https"), k::kOther},
        {"unwritable folder", server.url("/f"), "/sys/x.bin",
         MatchesRegex("(Permission denied|Read-only file system): /sys/x\\.bin"), k::kFile},
        {"a 200 KB header line", server.url("/long-header"), "", "The reply's header is too large", k::kReply},
        {"https redirected to http", secure.url("/to-plain"), "",
         "The secure address redirects to plain http (" + server.url("/f") +
             "); an https download is not continued without encryption",
         k::kReply},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlFixture f;
        // Lets the control verify the TLS server's certificate; without it the redirect row would
        // fail in the handshake, before any redirect is seen.
        f.services.settings.caFile = secure.caFile();
        f.setUrl(c.url);
        f.control->getFileInformation();
        if (c.saveLocation.empty()) {
            EXPECT_EQ(f.log.events, kHeaderError);
        } else {
            ASSERT_EQ(f.log.events.back(), "StatusChange:Retrieving File Information Complete!");
            // Empty after the successful header request, so the cause checked at the end can only
            // come from downLoad.
            EXPECT_EQ(cause(f), "");
            f.setSaveLocation(c.saveLocation);
            f.log.clear();
            f.control->downLoad();
            EXPECT_EQ(f.log.events, (std::vector<std::string>{"DLError:Error Downloading File from : " + c.url,
                                                              "StatusChange:Download Aborted Due To Error In Download!",
                                                              "DLECode:1"}));
        }
        EXPECT_THAT(cause(f), c.cause);
        EXPECT_EQ(kind(f), c.kind);
        // The cause stays a single line, even where it carries a server's status text, an address
        // or a path.
        EXPECT_EQ(cause(f).find('\n'), std::string::npos);
    }
}

// One control goes through the whole sequence, so a cause left over from an earlier call would
// show up in a later check.
TEST(ErrorCause, ClearedWhenANewRequestStartsAndEmptyAfterASuccess)
{
    TestServer server;
    TempDir dir;
    const std::string body = generatedBytes(2, 0, 3000);
    Resource r;
    r.body = body;
    server.resource("/f", r);
    server.reply("/500", {.status = "HTTP/1.1 500 Internal Server Error", .body = "oops"});
    ControlFixture f;
    f.setSaveLocation(dir.file("out.bin"));
    std::vector<std::string> atStart; // the cause as each method's first event sees it
    // Runs while a method is still raising its events, so it reads the cause at the method's
    // start, which a check after the return could not see.
    f.log.handler = [&](com::DispId, std::span<com::Variant> args) {
        const std::string e = narrow(args.empty() ? std::u16string() : args[0].toText());
        if (e == "Initiating Connection." || e.rfind("Opening ", 0) == 0)
            atStart.push_back(cause(f));
    };

    f.setUrl(server.url("/500"));
    f.control->getFileInformation();
    EXPECT_EQ(cause(f), "HTTP 500 Internal Server Error");
    EXPECT_EQ(kind(f), ids::error_kind::kReply);
    f.control->downLoad(); // nothing to write, for the reason the request failed
    // The refusal puts its own words before the request's cause and keeps that request's kind, so
    // the root failure is still readable one call later.
    EXPECT_EQ(cause(f), "Nothing to write: the header request failed: HTTP 500 Internal Server Error");
    EXPECT_EQ(kind(f), ids::error_kind::kReply);

    f.setUrl(server.url("/f"));
    f.control->getFileInformation();
    EXPECT_EQ(cause(f), "");
    f.control->downLoad();
    EXPECT_EQ(f.log.events.back(), "StatusChange:Download Successful!");
    EXPECT_EQ(cause(f), "");
    EXPECT_EQ(kind(f), ids::error_kind::kNone);

    f.control->downLoad(); // the reply is read: refused again
    EXPECT_THAT(cause(f), HasSubstr("Nothing to write"));
    // Leaves the first 1000 of 3000 bytes on disk, so the resume has 2000 to fetch. It succeeds
    // without a new header request, right where downLoad was refused.
    writeFile(dir.file("out.bin"), body.substr(0, 1000));
    f.control->dlResume();
    EXPECT_EQ(f.log.events.back(), "StatusChange:Download Successful!");
    EXPECT_EQ(cause(f), "");
    // Six calls but four entries, which fits the two header requests, the successful download and
    // the resume, with the refused downloads adding none. The second and fourth entries matter
    // most: each follows a refusal that had left a cause set.
    EXPECT_EQ(atStart, (std::vector<std::string>{"", "", "", ""}));
}
