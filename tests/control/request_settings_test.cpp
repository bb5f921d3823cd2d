// The request settings a host lets on the control, against the loopback
// server: what a request carries on the wire, what the transfer is given at
// each request, cookies that go only to their own host, the environment's
// defaults beneath the properties, values refused with causes that name them
// and keep secrets out, and StatusCode after each kind of reply.
#include "platform/transfer/CurlTransfer.h" // the harness makes its controls' transfers on libcurl
#include "support/ForwardingTransfer.h"
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include "downloader/EnvironmentSettings.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

using namespace dl;
using namespace dl::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace disp = ids::disp;
namespace kinds = ids::error_kind;

const std::vector<std::string> kHeaderError = {"DLError:Error Reading File Headers.",
                                               "StatusChange:Error Reading File Headers!", "DLECode:3"};
const std::string kTaken = "StatusChange:Retrieving File Information Complete!";

// Environment variables set for one test and put back after it.
class Environment {
public:
    void set(const char* name, const std::string& value)
    {
        save(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name)
    {
        save(name);
        ::unsetenv(name);
    }
    ~Environment()
    {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    void save(const char* name)
    {
        if (saved_.count(name))
            return;
        const char* was = std::getenv(name);
        saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

struct Let {
    com::DispId id;
    com::Variant value;
};

void letAll(ControlFixture& f, const std::vector<Let>& lets)
{
    for (const Let& l : lets)
        f.let(l.id, l.value);
}

std::string cause(ControlFixture& f) { return narrow(f.get(disp::kErrorCause).toText()); }
std::int32_t kind(ControlFixture& f) { return f.get(disp::kErrorKind).toLong().value_or(-1); }

// The real transfer, keeping the settings each request was made with.
class Recording final : public ForwardingTransfer {
public:
    Recording(std::unique_ptr<Transfer> t, std::vector<RequestSettings>& seen)
        : ForwardingTransfer(std::move(t)), seen_(seen)
    {}
    void execute(std::u16string_view operation, std::u16string_view headers, const RequestSettings& settings) override
    {
        seen_.push_back(settings);
        ForwardingTransfer::execute(operation, headers, settings);
    }

private:
    std::vector<RequestSettings>& seen_;
};

// A control on scripted services whose transfer records its requests' settings.
struct RecordingFixture {
    ScriptedServices services;
    EventLog log;
    std::vector<RequestSettings> seen;
    com::Ptr<DownLoad> control;

    RecordingFixture()
    {
        control =
            DownLoad::create([] { return std::unique_ptr<PlatformServices>(); },
                             [this](MessagePump& pump) {
                                 return std::make_unique<Recording>(makeCurlTransfer(pump, services.settings), seen);
                             });
        control->setClientSite(&services);
        control->advise(&log);
        control->initNew();
    }
    ~RecordingFixture()
    {
        control->unadvise(&log);
        control = {};
    }
    void let(com::DispId id, com::Variant v)
    {
        EXPECT_EQ(control->invoke(id, com::InvokeKind::Let, {&v, 1}, nullptr), com::hr::kOk);
    }
};

// A cookie file's line for libcurl's engine: this host alone, any path below `path`.
std::string cookieLine(const std::string& host, const std::string& path, const std::string& name,
                       const std::string& value)
{
    return host + "\tFALSE\t" + path + "\tFALSE\t0\t" + name + "\t" + value + "\n";
}

// A Cookie header's cookies, in the order of their text: libcurl sends them
// in an order of its own.
std::optional<std::set<std::string>> cookieSet(const std::optional<std::string>& header)
{
    if (!header)
        return std::nullopt;
    std::set<std::string> out;
    std::size_t start = 0;
    while (start <= header->size()) {
        std::size_t end = header->find("; ", start);
        if (end == std::string::npos)
            end = header->size();
        out.insert(header->substr(start, end - start));
        start = end + 2;
    }
    return out;
}

} // namespace

// Each setting reaches the request as its own header; a control that sets
// none sends what it always sent.
TEST(RequestSettings, GoOnTheWireAsLet)
{
    struct Sent {
        const char* header;
        std::optional<std::string> value; // nothing: not sent at all
    };
    struct Case {
        const char* name;
        std::vector<Let> lets;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {"nothing set",
         {},
         {{"User-Agent", "Downloader/" + std::string(DL_VERSION)},
          {"Referer", std::nullopt},
          {"Cookie", std::nullopt},
          {"Authorization", std::nullopt},
          {"Accept-Encoding", std::nullopt}}},
        {"a user agent and a referrer",
         {{disp::kUserAgent, std::u16string(u"Fetcher/2.0 (test)")},
          {disp::kReferrer, std::u16string(u"http://example.com/list?page=2")}},
         {{"User-Agent", "Fetcher/2.0 (test)"}, {"Referer", "http://example.com/list?page=2"}}},
        {"header lines of the host's own",
         {{disp::kRequestHeaders, std::u16string(u"X-One: 1\r\nAccept-Language:  de-DE \r\nX-Empty:\r\n")}},
         {{"X-One", "1"}, {"Accept-Language", "de-DE"}, {"X-Empty", ""}}},
        {"cookies of the address's host",
         {{disp::kCookies, std::u16string(u"a=1; b=two=2")}},
         {{"Cookie", "a=1; b=two=2"}}},
        {"a sign-in", // "bob:pa:ss\u00e9" in UTF-8
         {{disp::kUserName, std::u16string(u"bob")}, {disp::kPassword, std::u16string(u"pa:ss\u00e9")}},
         {{"Authorization", "Basic Ym9iOnBhOnNzw6k="}}},
        {"a user name alone, with an empty password",
         {{disp::kUserName, std::u16string(u"bob")}},
         {{"Authorization", "Basic Ym9iOg=="}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.reply("/f", {.body = "abc"});
        ControlFixture f;
        letAll(f, c.lets);
        f.setUrl(server.url("/f"));
        f.control->getFileInformation();
        ASSERT_EQ(f.log.events.back(), kTaken) << cause(f);
        ASSERT_EQ(server.requestCount(), 1u);
        const RecordedRequest request = server.requests().front();
        for (const Sent& s : c.sent) {
            if (s.header == std::string_view("Cookie"))
                EXPECT_EQ(cookieSet(request.header(s.header)), cookieSet(s.value)) << request.head;
            else
                EXPECT_EQ(request.header(s.header), s.value) << s.header << " in\n" << request.head;
        }
    }
}

// The control hands no password out: it reads back empty, by identifier and
// through the client, while the requests carry it.
TEST(RequestSettings, APasswordIsNeverReadBack)
{
    TestServer server;
    server.reply("/f", {.body = "abc"});
    ControlFixture f;
    f.let(disp::kUserName, std::u16string(u"bob"));
    EXPECT_EQ(f.client.setPassword(u"s3cret"), CallResult::Ok);
    EXPECT_EQ(f.get(disp::kPassword).toText(), u"");
    EXPECT_EQ(f.client.value(DownLoadProperty::Password).toText(), u"");
    EXPECT_EQ(f.client.userName(), u"bob");
    EXPECT_EQ(f.client.netrc(), false);
    EXPECT_EQ(f.client.setNetrc(true), CallResult::Ok);
    EXPECT_EQ(f.client.netrc(), true); // no .netrc in this HOME: the password let stands
    f.setUrl(server.url("/f"));
    f.control->getFileInformation();
    ASSERT_EQ(f.log.events.back(), kTaken) << cause(f);
    EXPECT_EQ(server.requests().front().header("Authorization"), "Basic Ym9iOnMzY3JldA==");
}

// Cookies go to the host they belong to and to no other, a redirect's
// target included: those a host hands over belong to the address's own host,
// those of a cookie file to the host and path each names.
TEST(RequestSettings, CookiesGoOnlyToTheirOwnHost)
{
    TempDir dir;
    struct Case {
        const char* name;
        const char* firstHost; // the address's; it redirects to the other server at `secondHost`
        const char* secondHost;
        std::u16string cookies;
        std::string cookieFile; // lines; the ports are left out, as cookies know none
        std::optional<std::string> atFirst, atSecond; // the Cookie header each server got
    };
    const Case cases[] = {
        {"the address's cookies, redirected to another host", "127.0.0.1", "localhost", u"sid=abc; theme=dark", "",
         "sid=abc; theme=dark", std::nullopt},
        {"the same from the other name", "localhost", "127.0.0.1", u"sid=abc", "", "sid=abc", std::nullopt},
        {"redirected to the same host's other port, where they go as a browser's do", "127.0.0.1", "127.0.0.1",
         u"sid=abc", "", "sid=abc", "sid=abc"},
        {"a cookie file's, each to its host and path", "127.0.0.1", "localhost", u"",
         cookieLine("127.0.0.1", "/", "here", "1") + cookieLine("127.0.0.1", "/elsewhere", "pathed", "2") +
             cookieLine("localhost", "/", "there", "3"),
         "here=1", "there=3"},
        {"both", "127.0.0.1", "localhost", u"sid=abc", cookieLine("localhost", "/", "there", "3"), "sid=abc",
         "there=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer first, second;
        const std::string to = "http://" + std::string(c.secondHost) + ":" + std::to_string(second.port()) + "/to";
        first.reply("/from", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", to}}, .body = "moved"});
        second.reply("/to", {.body = "arrived"});
        ControlFixture f;
        f.let(disp::kCookies, c.cookies);
        if (!c.cookieFile.empty()) {
            const std::string file = dir.file("cookies.txt");
            writeFile(file, c.cookieFile);
            f.let(disp::kCookieFile, fromUtf8(file));
        }
        f.setUrl("http://" + std::string(c.firstHost) + ":" + std::to_string(first.port()) + "/from");
        f.control->getFileInformation();
        ASSERT_EQ(f.log.events.back(), kTaken) << cause(f);
        ASSERT_EQ(first.requestCount(), 1u);
        ASSERT_EQ(second.requestCount(), 1u);
        EXPECT_EQ(cookieSet(first.requests().front().header("Cookie")), cookieSet(c.atFirst));
        EXPECT_EQ(cookieSet(second.requests().front().header("Cookie")), cookieSet(c.atSecond));
    }
}

// The transfer is given what the properties say at each request, the
// environment's defaults where they say nothing, and nothing where neither
// does (its own defaults then hold).
TEST(RequestSettings, TheTransferGetsThemAtEveryRequest)
{
    TestServer server;
    server.reply("/f", {.body = "abc"});
    TempDir dir;
    const std::string caFile = server.caFile();
    const std::string cookies = dir.file("cookies.txt");
    writeFile(cookies, cookieLine("127.0.0.1", "/", "c", "1"));
    Environment env;
    for (const char* name : {env::kHeaderTimeout, env::kStallTimeout, env::kCaFile})
        env.unset(name);

    RecordingFixture f;
    f.let(disp::kUrl, fromUtf8(server.url("/f")));
    f.control->getFileInformation();
    ASSERT_EQ(f.seen.size(), 1u);
    EXPECT_FALSE(f.seen[0].headerTimeout);
    EXPECT_FALSE(f.seen[0].stallTimeout);
    EXPECT_FALSE(f.seen[0].caFile);
    EXPECT_TRUE(f.seen[0].headerLines.empty());
    EXPECT_EQ(f.seen[0].userAgent, "");
    EXPECT_EQ(f.seen[0].cookieFile, "");
    EXPECT_TRUE(f.seen[0].cookies.empty());
    EXPECT_EQ(f.seen[0].rateLimit, 0);
    EXPECT_EQ(f.seen[0].userName, "");
    EXPECT_EQ(f.seen[0].password, "");
    EXPECT_FALSE(f.seen[0].netrc);

    // The same control, after the variables changed: read anew, not kept
    // from when its transfer was made.
    env.set(env::kHeaderTimeout, "7");
    env.set(env::kStallTimeout, "8");
    env.set(env::kCaFile, caFile);
    f.control->getFileInformation();
    ASSERT_EQ(f.seen.size(), 2u);
    EXPECT_EQ(f.seen[1].headerTimeout, 7s);
    EXPECT_EQ(f.seen[1].stallTimeout, 8s);
    EXPECT_EQ(f.seen[1].caFile, caFile);

    // Properties win over the variables, a variable the control could not
    // use among them, since it is then not read.
    env.set(env::kHeaderTimeout, "2s");
    f.let(disp::kHeaderTimeout, std::int32_t{3});
    f.let(disp::kStallTimeout, std::int32_t{4});
    f.let(disp::kCaFile, fromUtf8(cookies)); // any readable file will do for what is handed on
    f.let(disp::kRequestHeaders, std::u16string(u"X-A: 1\r\nX-B:"));
    f.let(disp::kUserAgent, std::u16string(u"UA"));
    f.let(disp::kReferrer, std::u16string(u"http://r/"));
    f.let(disp::kCookieFile, fromUtf8(cookies));
    f.let(disp::kCookies, std::u16string(u" a=1 ;b= 2; "));
    f.let(disp::kRateLimit, std::int64_t{5'000'000'000});
    f.let(disp::kUserName, std::u16string(u"ann"));
    f.let(disp::kPassword, std::u16string(u"pw"));
    f.let(disp::kNetrc, com::kTrue);
    f.control->getFileInformation();
    ASSERT_EQ(f.seen.size(), 3u);
    const RequestSettings& s = f.seen[2];
    EXPECT_EQ(s.headerTimeout, 3s);
    EXPECT_EQ(s.stallTimeout, 4s);
    EXPECT_EQ(s.caFile, cookies);
    EXPECT_EQ(s.headerLines, (std::vector<std::string>{"X-A: 1", "X-B:"}));
    EXPECT_EQ(s.userAgent, "UA");
    EXPECT_EQ(s.referrer, "http://r/");
    EXPECT_EQ(s.cookieFile, cookies);
    EXPECT_EQ(s.cookies, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(s.rateLimit, 5'000'000'000);
    EXPECT_EQ(s.userName, "ann");
    EXPECT_EQ(s.password, "pw");
    EXPECT_TRUE(s.netrc);
    EXPECT_EQ(f.log.events.back(), kTaken);
}

// A value the control cannot use, let or from the environment, fails the
// next long method before anything is sent, with kind Other and a cause
// naming the property or variable;
// a header's or a cookie's value, which may be a password, is never in it.
TEST(RequestSettings, ValuesThatCannotBeUsedFailTheNextLongMethodWithTheirCause)
{
    struct Case {
        const char* name;
        std::vector<Let> lets;
        std::map<std::string, std::string> environment;
        std::string cause; // a part of it
        std::string secret; // never in the cause
    };
    using T = std::u16string;
    // clang-format off
    const Case cases[] = {
        {"a header timeout below 0", {{disp::kHeaderTimeout, std::int32_t{-1}}}, {},
         "HeaderTimeout -1 is not a number of seconds from 1 to 2147483 (0: unset)"},
        {"a stall timeout past the longest", {{disp::kStallTimeout, std::int32_t{2147484}}}, {},
         "StallTimeout 2147484 is not a number of seconds from 1 to 2147483"},
        {"a rate limit below 0", {{disp::kRateLimit, std::int64_t{-5}}}, {},
         "RateLimit -5 is not a number of bytes a second (0: no limit)"},
        {"a header timeout variable with a unit", {}, {{env::kHeaderTimeout, "2s"}},
         "DOWNLOADER_HEADER_TIMEOUT \"2s\" is not a whole number of seconds from 1 to 2147483"},
        {"a stall timeout variable of 0", {}, {{env::kStallTimeout, "0"}},
         "DOWNLOADER_STALL_TIMEOUT \"0\" is not a whole number of seconds"},
        {"a timeout variable with a line break", {}, {{env::kStallTimeout, "5\nX"}},
         "DOWNLOADER_STALL_TIMEOUT \"5?X\" is not"},
        {"a CA file variable naming nothing", {}, {{env::kCaFile, "/nonexistent/ca.pem"}},
         "DOWNLOADER_CA_FILE cannot be read: No such file or directory: /nonexistent/ca.pem"},
        {"a CA file that is a folder", {{disp::kCaFile, T(u"/")}}, {}, "CaFile cannot be read: Not a regular file",
},
        {"a cookie file that is not there", {{disp::kCookieFile, T(u"/nonexistent/cookies.txt")}}, {},
         "CookieFile cannot be read: No such file or directory: /nonexistent/cookies.txt"},
        {"a header the transfer sets", {{disp::kRequestHeaders, T(u"Range: bytes=0-")}}, {},
         "RequestHeaders line 1 names Range, which the transfer sets itself"},
        {"one in another case, on a later line", {{disp::kRequestHeaders, T(u"X-Ok: 1\r\nhost: elsewhere")}}, {},
         "RequestHeaders line 2 names Host, which the transfer sets itself"},
        {"a Cookie line", {{disp::kRequestHeaders, T(u"Cookie: sid=s3cret")}}, {},
         "RequestHeaders line 1 names Cookie, which goes in Cookies or CookieFile", "s3cret"},
        {"a lone LF that would add a line", {{disp::kRequestHeaders, T(u"X-A: s3cret\nHost: evil")}}, {},
         "RequestHeaders line 1 holds a CR, LF or NUL character", "s3cret"},
        {"a NUL", {{disp::kRequestHeaders, T(u"X-A: a\0b", 8)}}, {}, "RequestHeaders line 1 holds a CR, LF or NUL"},
        {"a line without a colon", {{disp::kRequestHeaders, T(u"X-A: 1\r\nNoColon")}}, {},
         "RequestHeaders line 2 is not \"Name: value\""},
        {"a space in a header's name", {{disp::kRequestHeaders, T(u"X Bad: 1")}}, {},
         "RequestHeaders line 1 is not \"Name: value\""},
        {"a control character in a password", {{disp::kRequestHeaders, T(u"Authorization: Bearer s3cret\x01")}}, {},
         "RequestHeaders line 1 (Authorization) holds a character a header cannot carry", "s3cret"},
        {"a user agent with a line break", {{disp::kUserAgent, T(u"UA\r\nHost: evil")}}, {},
         "UserAgent holds a character a header cannot carry"},
        {"a referrer beyond Latin-1", {{disp::kReferrer, T(u"http://example.com/\u20ac")}}, {},
         "Referrer holds a character a header cannot carry"},
        {"a cookie without its value", {{disp::kCookies, T(u"a=1; lonely")}}, {}, "Cookies: cookie 2 is not name=value"},
        {"a cookie value with a tab", {{disp::kCookies, T(u"sid=s3cret\tx")}}, {},
         "Cookies: cookie 1 (sid) holds a character a cookie cannot carry", "s3cret"},
        {"a user name with a colon", {{disp::kUserName, T(u"bob:s3cret")}}, {},
         "UserName holds a colon or a NUL character, which no sign-in can carry", "s3cret"},
        {"a password without a user name", {{disp::kPassword, T(u"s3cret")}}, {},
         "Password is set without a UserName", "s3cret"},
        {"a password with a lone surrogate", {{disp::kUserName, T(u"bob")}, {disp::kPassword, T(u"s3cret\xD800")}},
         {}, "Password holds a lone surrogate", "s3cret"},
        {"a checksum of no type of ours", {{disp::kChecksum, T(u"md5=d41d8cd98f00b204e9800998ecf8427e")}}, {},
         "Checksum \"md5=d41d8cd98f00b204e9800998ecf8427e\" names no checksum type of sha-1"},
        {"a checksum too short for its type", {{disp::kChecksum, T(u"sha-256=ab")}}, {},
         "Checksum \"sha-256=ab\" holds a sha-256 digest of 2 hex digits, not 64"},
        {"a checksum that is no hex", {{disp::kChecksum, T(u"sha-1=zz")}}, {},
         "Checksum \"sha-1=zz\" holds a digest that is not hexadecimal"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.reply("/f", {.body = "abc"});
        Environment env;
        for (const auto& [name, value] : c.environment)
            env.set(name.c_str(), value);
        ControlFixture f;
        letAll(f, c.lets);
        f.setUrl(server.url("/f"));
        f.control->getFileInformation();
        EXPECT_EQ(f.log.events, kHeaderError);
        EXPECT_THAT(cause(f), HasSubstr(c.cause));
        EXPECT_EQ(kind(f), kinds::kOther);
        EXPECT_EQ(server.requestCount(), 0u) << "a request went out";
        // DownLoad after it fails for the same reason, and so does DLResume.
        TempDir dir;
        const std::string target = dir.file("kept.bin");
        writeFile(target, "kept");
        f.setSaveLocation(target);
        f.log.clear();
        f.control->downLoad();
        EXPECT_EQ(f.log.events.back(), "DLECode:1");
        EXPECT_THAT(cause(f), HasSubstr(c.cause));
        EXPECT_EQ(kind(f), kinds::kOther);
        f.control->dlResume();
        EXPECT_EQ(f.log.events.back(), "DLECode:1");
        EXPECT_THAT(cause(f), HasSubstr(c.cause));
        EXPECT_EQ(readFile(target), "kept");
        EXPECT_EQ(server.requestCount(), 0u) << "a request went out";
        if (!c.secret.empty()) {
            EXPECT_THAT(cause(f), Not(HasSubstr(c.secret)));
            for (const std::string& e : f.log.events)
                EXPECT_THAT(e, Not(HasSubstr(c.secret)));
        }
    }
}

// A value let after a header request that succeeded fails the DownLoad
// that would write its reply: the file stays as it was.
TEST(RequestSettings, ABadValueLetAfterTheHeaderRequestFailsTheDownLoad)
{
    TestServer server;
    server.reply("/f", {.body = "new body"});
    TempDir dir;
    const std::string target = dir.file("kept.bin");
    writeFile(target, "kept");
    ControlFixture f;
    f.setUrl(server.url("/f"));
    f.setSaveLocation(target);
    f.control->getFileInformation();
    ASSERT_EQ(f.log.events.back(), kTaken);
    f.let(disp::kRateLimit, std::int64_t{-1});
    f.log.clear();
    f.control->downLoad();
    EXPECT_EQ(f.log.events.back(), "DLECode:1");
    EXPECT_THAT(cause(f), HasSubstr("RateLimit -1 is not"));
    EXPECT_EQ(readFile(target), "kept");
}

// Timeouts and the CA file take effect at the next request of a control
// whose transfer was made before they were let, or before the variable was set.
TEST(RequestSettings, TakeEffectAtTheNextRequest)
{
    TestServer plain;
    plain.reply("/silent", {.stallBeforeHeaders = true});
    plain.reply("/stalls", {.generatedSize = 100000, .stallAfter = 1000});
    TestServer secure({.tls = true});
    secure.reply("/ok", {.body = "abc"});
    struct Case {
        const char* name;
        std::vector<Let> lets;
        std::map<std::string, std::string> environment;
        std::string url;
        std::string cause; // empty: the download completes
    };
    const Case cases[] = {
        {"HeaderTimeout",
         {{disp::kHeaderTimeout, std::int32_t{1}}},
         {},
         plain.url("/silent"),
         "The server did not reply within 1 seconds"},
        {"DOWNLOADER_HEADER_TIMEOUT",
         {},
         {{env::kHeaderTimeout, "1"}},
         plain.url("/silent"),
         "The server did not reply within 1 seconds"},
        {"HeaderTimeout over its variable",
         {{disp::kHeaderTimeout, std::int32_t{1}}},
         {{env::kHeaderTimeout, "600"}},
         plain.url("/silent"),
         "The server did not reply within 1 seconds"},
        {"StallTimeout",
         {{disp::kStallTimeout, std::int32_t{1}}},
         {},
         plain.url("/stalls"),
         "The server stopped sending data for 1 seconds"},
        {"CaFile", {{disp::kCaFile, fromUtf8(secure.caFile())}}, {}, secure.url("/ok"), ""},
        {"DOWNLOADER_CA_FILE", {}, {{env::kCaFile, secure.caFile()}}, secure.url("/ok"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ControlFixture f;
        // The transfer's own CA file is another's: its first request, which
        // makes it, is not trusted.
        f.services.settings.caFile = otherCaFile();
        f.setUrl(secure.url("/ok"));
        f.control->getFileInformation();
        ASSERT_EQ(kind(f), kinds::kTls) << cause(f);
        Environment env;
        for (const auto& [name, value] : c.environment)
            env.set(name.c_str(), value);
        letAll(f, c.lets);
        f.setUrl(c.url);
        f.setSaveLocation(dir.file("f.bin"));
        f.control->getFileInformation();
        f.control->downLoad();
        if (c.cause.empty()) {
            EXPECT_EQ(cause(f), "");
            EXPECT_EQ(f.log.events.back(), "StatusChange:Download Successful!");
        } else {
            EXPECT_THAT(cause(f), HasSubstr(c.cause));
            EXPECT_EQ(kind(f), kinds::kNetwork);
        }
    }
}

// The status of the last reply, as a number a host's retry rule reads; 0
// before any, and when the request got none.
TEST(StatusCode, IsTheLastReplysStatusOrNone)
{
    TestServer server;
    server.reply("/200", {.body = "abc"});
    server.reply("/404", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
    server.reply("/500", {.status = "HTTP/1.1 500 Internal Server Error", .body = "oops"});
    server.reply("/503", {.status = "HTTP/1.1 503 Service Unavailable", .headers = {{"Retry-After", "5"}}});
    server.reply("/reset", {.resetBeforeHeaders = true});
    server.resource("/file", Resource{.body = "0123456789", .etag = "\"v1\""});
    struct Case {
        const char* name;
        std::string url;
        std::int32_t status;
    };
    const Case cases[] = {
        {"200", server.url("/200"), 200},
        {"404", server.url("/404"), 404},
        {"500", server.url("/500"), 500},
        {"503", server.url("/503"), 503},
        {"a refused connection", refusedUrl("/x"), 0},
        {"a reset before the headers", server.url("/reset"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlFixture f;
        EXPECT_EQ(f.get(disp::kStatusCode).toLong(), 0);
        // A reply before, which the request of the case replaces.
        f.setUrl(server.url("/404"));
        f.control->getFileInformation();
        f.setUrl(c.url);
        f.control->getFileInformation();
        EXPECT_EQ(f.get(disp::kStatusCode).toLong(), c.status);
    }

    // A resume's range reply.
    TempDir dir;
    const std::string target = dir.file("file.bin");
    writeFile(target, "01234");
    ControlFixture f;
    f.setUrl(server.url("/file"));
    f.setSaveLocation(target);
    f.control->getFileInformation();
    EXPECT_EQ(f.get(disp::kStatusCode).toLong(), 200);
    f.control->dlResume();
    EXPECT_EQ(f.get(disp::kStatusCode).toLong(), 206);
    EXPECT_EQ(readFile(target), "0123456789");
}

// The reply's Content-Disposition as the server sent it, for a host that
// names the file from it; none from a reply without one or from no reply.
TEST(ContentDisposition, IsTheLastReplysHeaderAsSent)
{
    TestServer server;
    const std::string named = "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf; filename=\"resume.pdf\"";
    server.reply("/named", {.headers = {{"Content-Disposition", named}}, .body = "pdf"});
    server.reply("/plain", {.body = "abc"});
    ControlFixture f;
    EXPECT_EQ(f.get(disp::kContentDisposition), com::Variant(std::u16string()));
    f.setUrl(server.url("/named"));
    f.control->getFileInformation();
    EXPECT_EQ(f.get(disp::kContentDisposition), com::Variant(fromUtf8(named)));
    f.setUrl(server.url("/plain"));
    f.control->getFileInformation();
    EXPECT_EQ(f.get(disp::kContentDisposition), com::Variant(std::u16string()));
    f.setUrl(server.url("/named"));
    f.control->getFileInformation();
    f.setUrl(refusedUrl("/x"));
    f.control->getFileInformation();
    EXPECT_EQ(f.get(disp::kContentDisposition), com::Variant(std::u16string())) << "kept from the reply before";
}
