// One table of hostile servers, each row a scenario, run through the control
// as the window drives it (the header request, then DownLoad whatever the
// request said) and through dlcli. Every row must end the same sound way: an
// error code and never DLComplete or "Download Successful!", the bytes that
// arrived intact on disk, an earlier copy untouched where no new byte
// arrived, and no hang past the configured timeouts.
#include "support/FaultRows.h"
#include "support/Harness.h"
#include "support/TempDir.h"

#include "platform/services/Attributes.h"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>

using namespace dl;
using namespace dl::test;
using namespace dl::test::faults;
using ::testing::Contains;
using ::testing::Not;

namespace {

// What every row must show, whoever ran it: the earlier copy as it was, and
// what arrived, if anything, in the part beside it as the body's first bytes.
void expectSound(const Row& row, const std::vector<std::string>& events, const std::string& target)
{
    EXPECT_THAT(events, Not(Contains("DLComplete")));
    EXPECT_THAT(events, Not(Contains("StatusChange:Download Successful!")));
    ASSERT_TRUE(std::filesystem::exists(target)) << "the earlier copy is gone";
    const std::string onDisk = readFile(target);
    EXPECT_TRUE(onDisk == kEarlier) << "the earlier copy changed to " << onDisk.size() << " bytes";
    const std::string part = target + ".part";
    if (row.arrives == Arrives::Nothing || (row.arrives == Arrives::Maybe && !std::filesystem::exists(part))) {
        EXPECT_FALSE(std::filesystem::exists(part)) << "a part without a byte of the body";
    } else {
        const std::string kept = readFile(part);
        EXPECT_FALSE(kept.empty());
        // Every byte but an end that was never proven may be in the part.
        if (row.arrives == Arrives::Some) {
            EXPECT_LT(kept.size(), row.body.size());
        }
        EXPECT_LE(kept.size(), row.body.size());
        EXPECT_TRUE(row.body.compare(0, kept.size(), kept) == 0)
            << "the " << kept.size() << " bytes of the part are not the body's first";
    }
}

struct FaultTable : ::testing::Test {
    TempDir dir;
    std::string target = dir.file("out.bin");
};

} // namespace

TEST_F(FaultTable, TheControlReportsAnErrorLosesNothingWithinItsTimeoutsPlusSlack)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        TestServer server({.tls = row.tls, .certificate = row.cert});
        const std::string url = row.serve(server);
        writeFile(target, kEarlier);
        std::filesystem::remove(target + ".part"); // a row before may have left one

        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> events;
        {
            ControlFixture g;
            g.services.settings.headerTimeout = std::chrono::seconds(kHeaderTimeout);
            g.services.settings.stallTimeout = std::chrono::seconds(kStallTimeout);
            g.services.settings.caFile = row.trustTestCa ? server.caFile() : otherCaFile();
            g.setUrl(url);
            g.setSaveLocation(target);
            // As the window does: DownLoad follows whatever the header request said.
            g.control->getFileInformation();
            g.control->downLoad();
            events = g.log.events;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, kRowLimit);
        const auto codes = [&] {
            std::vector<std::string> c;
            for (const auto& e : events)
                if (e.rfind("DLECode:", 0) == 0)
                    c.push_back(e);
            return c;
        }();
        EXPECT_FALSE(codes.empty()) << "no error code";
        EXPECT_THAT(codes, Not(Contains("DLECode:4")));
        expectSound(row, events, target);
    }
}

namespace {

const std::map<std::string, int> kExitStatus = {
    {"connection refused", 4},
    {"reset before the headers", 4},
    {"closed before the headers", 4},
    {"headers that never finish", 4},
    {"a status line of garbage", 8},
    {"1 MiB of headers", 8},
    {"body cut before its first byte", 4},
    {"body cut mid-way", 4},
    {"chunked body cut mid-chunk", 4}, // dlcli takes chunked replies: the body broke off
    {"body one byte short", 4},
    {"a bad chunk size", 8},
    {"chunked without its terminator", 4}, // the same
    {"a 206 to a plain request", 8},
    {"Content-Length beside chunked coding", 8},
    {"a stall mid-body", 4},
    {"a redirect loop", 8},
    {"a redirect to file://", 8},
    {"a redirect to a refused port", 4},
    {"TLS with a wrong host name", 5},
    {"TLS with an untrusted certificate", 5},
    {"TLS with an expired certificate", 5},
    {"an https address redirected to plain http", 8},
};

} // namespace

TEST_F(FaultTable, DlcliExitsWithAnErrorLosesNothingWithinItsTimeoutsPlusSlack)
{
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")},
                                           {"DOWNLOADER_HEADER_TIMEOUT", std::to_string(kHeaderTimeout)},
                                           {"DOWNLOADER_STALL_TIMEOUT", std::to_string(kStallTimeout)}};
    const RunResult reg = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
    ASSERT_EQ(reg.status, 0) << reg.err;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        TestServer server({.tls = row.tls, .certificate = row.cert});
        const std::string url = row.serve(server);
        writeFile(target, kEarlier);
        std::filesystem::remove(target + ".part"); // a row before may have left one
        env["DOWNLOADER_CA_FILE"] = row.trustTestCa ? server.caFile() : otherCaFile();

        const auto start = std::chrono::steady_clock::now();
        const RunResult r = runProcess({DLCLI, "--quiet", url, target}, env, kRowLimit);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kRowLimit);
        // wget's classes: 4 the network, 5 TLS, 8 the server answered but not with the file.
        const auto wanted = kExitStatus.find(row.name);
        if (wanted != kExitStatus.end())
            EXPECT_EQ(r.status, wanted->second) << r.err;
        else
            ADD_FAILURE() << "give the row its exit status; it exited " << r.status << ": " << r.err;
        EXPECT_THAT(r.err, ::testing::StartsWith("dlcli: " + url + ": "));
        EXPECT_THAT(r.out, Not(::testing::HasSubstr("Download Successful!")));
        expectSound(row, {}, target);
    }
}

// Bytes past the announced length are no part of the message (a server on a
// kept connection would send the next reply there): the file is what the
// reply announced, and only that is reported complete.
TEST_F(FaultTable, BytesPastContentLengthAreNotWritten)
{
    TestServer server;
    server.reply("/f", {.raw = head("HTTP/1.1 200 OK", "Content-Length: 5000\r\n") + kBody});
    writeFile(target, kEarlier);
    ControlFixture g;
    g.setUrl(server.url("/f"));
    g.setSaveLocation(target);
    g.control->getFileInformation();
    g.control->downLoad();
    EXPECT_EQ(g.log.events.back(), "StatusChange:Download Successful!");
    EXPECT_TRUE(readFile(target) == kBody.substr(0, 5000));
}

// The TLS rows fail for their certificates alone: with the good one, the
// same set-up completes.
TEST_F(FaultTable, TheTlsRowsServerCompletesWithAGoodCertificate)
{
    TestServer server({.tls = true});
    server.reply("/f", {.body = kBody});
    ControlFixture g;
    g.services.settings.caFile = server.caFile();
    g.setUrl(server.url("/f"));
    g.setSaveLocation(target);
    g.control->getFileInformation();
    g.control->downLoad();
    EXPECT_EQ(g.log.events.back(), "StatusChange:Download Successful!");
    EXPECT_TRUE(readFile(target) == kBody);
}

namespace {

// Resume rows: a local part whose last byte is a marker the server never
// sends, so that an append (the marker stays), a refetch (it goes) and shifted
// bytes all show in the result.
struct ResumeRow {
    const char* name;
    std::size_t existing;
    std::function<void(TestServer&, const std::string& source)> serve; // after the header request
    enum { Either, Completes, Fails } expect = Either;
    std::size_t remoteSize = 4000; // the length of the file the server now answers with
    // The server's version; another than the part's "v1" means the remote
    // file is other bytes, from the header request on.
    const char* version = "\"v1\"";
    const char* recorded = nullptr; // the validator recorded with the part
};

const char* const kV2 = "\"v2\"";

// The remote file the server answers with: `source` cut to the row's size,
// or other bytes for another version.
std::string remoteFile(const ResumeRow& row, const std::string& source)
{
    return std::string(row.version) == "\"v1\"" ? source.substr(0, row.remoteSize)
                                                : generatedBytes(38, 0, row.remoteSize);
}

// The row's server: the source under `etag`, honouring ranges but ignoring
// If-Range, with partial replies that name no validator.
auto whateverIsThere(const char* etag)
{
    return [etag](TestServer& s, const std::string& src) {
        s.handle("/file", [res = Resource{.body = src, .etag = etag}](const RecordedRequest& req) {
            RecordedRequest plain = req;
            std::erase_if(plain.headers, [](const auto& h) { return h.first == "If-Range"; });
            Reply r = serveResource(res, plain);
            if (r.status.find(" 206 ") != std::string::npos)
                std::erase_if(r.headers, [](const auto& h) { return h.first == "ETag" || h.first == "Last-Modified"; });
            return r;
        });
    };
}

// The row's server: a 416 naming `contentRange`, with `body`.
auto rangeRefused(std::string contentRange, std::string body)
{
    return [=](TestServer& s, const std::string&) {
        s.reply("/file", {.status = "HTTP/1.1 416 Range Not Satisfiable",
                          .headers = {{"Content-Range", contentRange}},
                          .body = body});
    };
}

std::string markedPart(const std::string& source, std::size_t n)
{
    std::string part = source.substr(0, n);
    if (n > 0)
        part.back() = static_cast<char>(~part.back());
    return part;
}

// A row's part on disk, with its recorded validator, and what the server has.
struct RowFiles {
    std::string target, source, part, served;

    // Fails the test fatally when the validator cannot be recorded.
    static void prepare(const ResumeRow& row, TempDir& dir, RowFiles& f)
    {
        f.target = dir.file("part.bin");
        f.source = generatedBytes(37, 0, 4000);
        f.part = markedPart(f.source, row.existing);
        f.served = std::string(row.version) == "\"v1\"" ? f.source : remoteFile(row, f.source);
        writeFile(f.target, f.part);
        if (row.recorded) {
            ASSERT_TRUE(files::setAttribute(fromUtf8(f.target), kValidatorAttribute, row.recorded,
                                            files::Fallback::BesideFile));
        }
    }
};

// The remote file whole, or (when its version is the part's) the part and
// the rest; or an error with the part as it was, or followed by source bytes
// that arrived.
void expectResumeSound(const ResumeRow& row, bool completed, const std::string& target, const std::string& part,
                       const std::string& source)
{
    const std::string remote = remoteFile(row, source);
    const std::string onDisk = readFile(target);
    if (completed) {
        const bool sameVersion = std::string(row.version) == (row.recorded ? row.recorded : "\"v1\"");
        const std::string appended = part + remote.substr(std::min(part.size(), remote.size()));
        EXPECT_TRUE(onDisk == remote || (sameVersion && onDisk == appended))
            << "completed with " << onDisk.size() << " bytes that are neither the remote file nor the part "
            << "and the rest";
        EXPECT_NE(row.expect, ResumeRow::Fails);
    } else {
        ASSERT_GE(onDisk.size(), part.size());
        EXPECT_TRUE(onDisk.compare(0, part.size(), part) == 0) << "the part changed";
        EXPECT_TRUE(source.compare(part.size(), onDisk.size() - part.size(), onDisk, part.size()) == 0)
            << "bytes after the part are not the source's";
        EXPECT_NE(row.expect, ResumeRow::Completes);
    }
    // Nothing hidden left beside the file but the part's own validator.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "part.bin" || name == ".part.bin.validator") << "left behind: " << name;
    }
}

std::vector<ResumeRow> resumeRows()
{
    const auto partial = [](const std::string& range, std::string body) {
        return Reply{.status = "HTTP/1.1 206 Partial Content",
                     .headers = {{"Content-Range", "bytes " + range}, {"ETag", "\"v1\""}},
                     .body = std::move(body)};
    };
    return {
        {"a 206 covering part of the rest", 1500,
         [=](TestServer& s, const std::string& src) {
             s.reply("/file", partial("1500-1599/4000", src.substr(1500, 100)));
         },
         ResumeRow::Fails},
        {"a 206 without Content-Length cut early", 1500,
         [=](TestServer& s, const std::string& src) {
             Reply r = partial("1500-3999/4000", src.substr(1500));
             r.contentLength = false;
             r.closeAfter = 1000;
             s.reply("/file", r);
         },
         ResumeRow::Fails},
        {"a 416 with a body", 1500, rangeRefused("bytes */4000", "<html>no such range</html>"), ResumeRow::Fails},
        {"a 416 with a body for a file that is whole", 4000, rangeRefused("bytes */4000", "<html>no such range</html>"),
         ResumeRow::Completes},
        {"a 416 whose total is smaller than the local file", 1500, rangeRefused("bytes */1000", ""), ResumeRow::Fails},
        {"a 200 whose length equals the local length", 1500,
         [](TestServer& s, const std::string& src) { s.reply("/file", {.body = src.substr(0, 1500)}); },
         ResumeRow::Completes, 1500},
        {"a redirect to a server that ignores ranges", 1500,
         [](TestServer& s, const std::string& src) {
             s.reply("/file", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", "/plain"}}});
             s.resource("/plain", {.body = src, .acceptRanges = false});
         },
         ResumeRow::Completes},
        {"a 200 without Content-Length cut short", 1500,
         [](TestServer& s, const std::string& src) {
             s.reply("/file", {.body = src, .contentLength = false, .closeAfter = 1000});
         },
         ResumeRow::Fails},
        {"a changed file the header request saw, its 206 naming no validator", 1500, whateverIsThere(kV2),
         ResumeRow::Completes, 5000, kV2, "\"v1\""},
        {"a 206 whose total differs from the header request's length", 1500,
         [=](TestServer& s, const std::string& src) {
             s.reply("/file", partial("1500-2999/3000", src.substr(1500, 1500)));
         },
         ResumeRow::Fails},
        {"a 416 for a whole part of another version of the same size", 4000, whateverIsThere(kV2), ResumeRow::Completes,
         4000, kV2, "\"v1\""},
        {"a 206 without Content-Length running past its range", 1500,
         [=](TestServer& s, const std::string& src) {
             Reply r = partial("1500-3999/4000", src.substr(1500) + std::string(1000, 'j'));
             r.contentLength = false;
             s.reply("/file", r);
         },
         ResumeRow::Completes},
        {"a 416 from a file that shrank below the part", 1500,
         [](TestServer& s, const std::string& src) {
             s.resource("/file", {.body = src.substr(0, 1000), .etag = "\"v1\""});
         },
         ResumeRow::Completes, 1000},
        {"a 206 of unknown total that ends short", 1500,
         [=](TestServer& s, const std::string& src) {
             s.reply("/file", partial("1500-1999/*", src.substr(1500, 500)));
         },
         ResumeRow::Fails},
    };
}

} // namespace

TEST(ResumeTable, TheExactRemoteFileOrAnErrorWithThePartIntact)
{
    for (const ResumeRow& row : resumeRows()) {
        SCOPED_TRACE(row.name);
        TestServer server;
        TempDir dir;
        RowFiles f;
        ASSERT_NO_FATAL_FAILURE(RowFiles::prepare(row, dir, f));
        server.resource("/file", {.body = f.served, .etag = row.version});

        ControlFixture g;
        g.setUrl(server.url("/file"));
        g.setSaveLocation(f.target);
        g.control->getFileInformation();
        // What the server answers to the range request.
        row.serve(server, f.served);
        g.log.clear();
        g.control->dlResume();
        expectResumeSound(row, !g.log.only({"DLComplete"}).empty(), f.target, f.part, f.source);
        if (g.log.only({"DLComplete"}).empty()) {
            EXPECT_EQ(g.log.events.back(), "DLECode:1");
        }
    }
}

TEST(ResumeTable, DlcliEndsTheSameWay)
{
    TempDir home;
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", home.file("registry.ini")}, {"HOME", home.path()}};
    const RunResult reg = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
    ASSERT_EQ(reg.status, 0) << reg.err;
    for (const ResumeRow& row : resumeRows()) {
        SCOPED_TRACE(row.name);
        TestServer server;
        TempDir dir;
        RowFiles f;
        ASSERT_NO_FATAL_FAILURE(RowFiles::prepare(row, dir, f));
        // dlcli's header request gets the resource; from then on the row's script answers.
        const Resource res{.body = f.served, .etag = row.version};
        server.handle("/file", [&, res](const RecordedRequest& req) {
            Reply r = serveResource(res, req);
            row.serve(server, f.served);
            return r;
        });
        const RunResult r = runProcess({DLCLI, "--quiet", "-c", server.url("/file"), f.target}, env, kRowLimit);
        // A failure is the reply's (8) or, for a body cut short, the network's (4).
        EXPECT_TRUE(r.status == 0 || r.status == 4 || r.status == 8) << r.status << r.err;
        expectResumeSound(row, r.status == 0, f.target, f.part, f.source);
    }
}

// A connection that drops after every 700 bytes, and a resume after each
// drop, as a user would retry: each attempt keeps what came, and the last
// gives the part and the rest, the marker in place.
TEST(ResumeTable, DropsAtSeveralOffsetsEndInTheWholeFile)
{
    TestServer server;
    TempDir dir;
    const std::string target = dir.file("part.bin");
    const std::string source = generatedBytes(41, 0, 4000);
    const Resource res{.body = source, .etag = "\"v1\""};
    server.handle("/file", [&](const RecordedRequest& req) {
        Reply r = serveResource(res, req);
        r.closeAfter = 700;
        return r;
    });
    const std::string part = markedPart(source, 1000);
    const std::string whole = part + source.substr(1000);
    writeFile(target, part);
    std::size_t had = part.size();
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt) + " from " + std::to_string(had));
        const auto events = resumeInNewControl(server.url("/file"), target);
        const std::string onDisk = readFile(target);
        ASSERT_TRUE(whole.compare(0, onDisk.size(), onDisk) == 0) << "not the part and the rest";
        if (events.back() == "StatusChange:Download Successful!") {
            EXPECT_TRUE(onDisk == whole) << onDisk.size();
            return;
        }
        EXPECT_EQ(events.back(), "DLECode:1");
        EXPECT_EQ(onDisk.size(), had + 700);
        had = onDisk.size();
    }
    ADD_FAILURE() << "never completed";
}

// A server that answers the range of a file that changed since the part was
// written, ignoring If-Range: the new tail must never follow the old head.
TEST(ResumeTable, ARangeOfAChangedFileIsNeverAppended)
{
    TestServer server;
    TempDir dir;
    const std::string target = dir.file("part.bin");
    const std::string source = generatedBytes(43, 0, 4000);
    const std::string changed = generatedBytes(44, 0, 5000);
    const std::string part = markedPart(source, 1500);
    writeFile(target, part);
    if (!files::setAttribute(fromUtf8(target), kValidatorAttribute, "\"v1\""))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    server.handle("/file", [&](const RecordedRequest& req) {
        // The range is honoured whatever If-Range says.
        RecordedRequest plain = req;
        std::erase_if(plain.headers, [](const auto& h) { return h.first == "If-Range"; });
        return serveResource({.body = changed, .etag = "\"v2\""}, plain);
    });
    const auto events = resumeInNewControl(server.url("/file"), target);
    const std::string onDisk = readFile(target);
    if (events.back() == "StatusChange:Download Successful!")
        EXPECT_TRUE(onDisk == changed) << "completed with " << onDisk.size() << " bytes that are not the new file";
    else
        EXPECT_TRUE(onDisk == part) << "the part changed";
}

namespace {

// Cancels while the loop waits in a read of a server that trickles or holds
// its body: the cancel must end the read, keep what arrived and never let a
// late chunk take the place of the earlier copy.
struct CancelRow {
    const char* name;
    bool resume; // DLResume of the first 1500 bytes, else DownLoad over an earlier copy
    std::function<void(TestServer&, const std::string& source)> serve; // the reply the loop reads
    std::int32_t cancelAt; // -1: as soon as the read waits; else once this count was reported
};

std::vector<CancelRow> cancelRows()
{
    using namespace std::chrono_literals;
    const auto trickled = [](const std::string& src) {
        // 40 bytes, 4 s: the whole of it would not fit the margin below.
        Reply r{.body = src.substr(0, 40)};
        r.bodyDelayPerByte = 100ms;
        return r;
    };
    return {
        {"DownLoad, before the first byte of a trickle", false,
         [=](TestServer& s, const std::string& src) { s.reply("/file", trickled(src)); }, -1},
        {"DownLoad, mid-body with the server holding the rest", false,
         [](TestServer& s, const std::string& src) { s.reply("/file", {.body = src, .stallAfter = 3000}); }, 2048},
        {"DLResume answered by a whole 200, before its first byte", true,
         [=](TestServer& s, const std::string& src) { s.reply("/file", trickled(src)); }, -1},
        {"DLResume answered by a 206, mid-range with the server holding the rest", true,
         [](TestServer& s, const std::string& src) {
             s.handle("/file", [src](const RecordedRequest& req) {
                 Reply r = serveResource({.body = src}, req);
                 r.stallAfter = 2000;
                 return r;
             });
         },
         1500 + 1024},
    };
}

} // namespace

// The read ends in milliseconds; 1.5 s is the margin of a loaded machine,
// well short of the trickle (4 s) and the stall timeout (30 s).
TEST(CancelTable, ACancelEndsAWaitingReadWithinOneAndAHalfSecondsAndKeepsWhatArrived)
{
    for (const CancelRow& row : cancelRows()) {
        SCOPED_TRACE(row.name);
        TestServer server;
        TempDir dir;
        const std::string target = dir.file("out.bin");
        const std::string source = generatedBytes(51, 0, 10000);
        const std::string before = row.resume ? source.substr(0, 1500) : kEarlier;
        writeFile(target, before);
        // DownLoad reads the header request's reply; DLResume sends one of its own.
        if (row.resume)
            server.resource("/file", {.body = source});
        else
            row.serve(server, source);

        ControlFixture g;
        g.services.settings.stallTimeout = std::chrono::seconds(30);
        g.setUrl(server.url("/file"));
        g.setSaveLocation(target);
        g.control->getFileInformation();
        if (row.resume)
            row.serve(server, source);

        bool reading = false, cancelled = false;
        std::chrono::steady_clock::time_point cancelledAt;
        g.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
            if (id == ids::event::kStatusChange && narrow(args[0].toText()).starts_with("Opening "))
                reading = row.cancelAt < 0;
            if (id == ids::event::kRecievedBytes && row.cancelAt >= 0 && args[0].toLong().value_or(0) >= row.cancelAt)
                reading = true;
        };
        g.services.onPump = [&](int) {
            if (reading && !cancelled) {
                cancelled = true;
                cancelledAt = std::chrono::steady_clock::now();
                g.control->cancel();
            }
        };
        if (row.resume)
            g.control->dlResume();
        else
            g.control->downLoad();
        const auto returnedAt = std::chrono::steady_clock::now();

        ASSERT_TRUE(cancelled);
        EXPECT_LT(returnedAt - cancelledAt, std::chrono::milliseconds(1500));
        EXPECT_THAT(g.log.events, Contains("DLECode:4"));
        EXPECT_THAT(g.log.events, Not(Contains("DLComplete")));
        // A range goes on in the part itself; a whole body beside the file
        // it would replace, in the part kept next to it.
        const bool appended = row.resume && row.cancelAt >= 0;
        const std::string onDisk = readFile(appended ? target : target + ".part");
        if (!appended) {
            EXPECT_TRUE(readFile(target) == before) << "the earlier copy changed";
        }
        if (row.cancelAt < 0) {
            EXPECT_FALSE(std::filesystem::exists(target + ".part")) << "a part without a byte of the body";
        } else {
            EXPECT_GE(onDisk.size(), static_cast<std::size_t>(row.cancelAt)) << "bytes that arrived are missing";
            EXPECT_TRUE(source.compare(0, onDisk.size(), onDisk) == 0) << "not the source's first bytes";
        }
        EXPECT_THAT(hiddenFiles(dir.path()), ::testing::IsEmpty());
    }
}

namespace {

// What the user or another program does to the target while it is written.
struct MoveRow {
    const char* name;
    bool resume;
    std::function<void(const TempDir&, const std::string& target)> act;
};

std::vector<MoveRow> moveRows()
{
    const auto deleteIt = [](const TempDir&, const std::string& target) { std::filesystem::remove(target); };
    return {
        {"deleted", false, deleteIt},
        {"deleted during a resume", true, deleteIt},
        {"replaced by another file", false,
         [](const TempDir& dir, const std::string& target) {
             writeFile(dir.file("other"), "another download's file");
             std::filesystem::rename(dir.file("other"), target);
         }},
        {"its folder swapped for a link to another", false,
         [](const TempDir& dir, const std::string&) {
             std::filesystem::create_directory(dir.file("elsewhere"));
             writeFile(dir.file("elsewhere/out.bin"), "an unrelated file");
             std::filesystem::rename(dir.file("sub"), dir.file("sub.old"));
             std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("sub"));
         }},
    };
}

} // namespace

TEST(MovedTarget, ATargetMovedOrReplacedWhileWrittenIsNeverReportedComplete)
{
    for (const MoveRow& row : moveRows()) {
        SCOPED_TRACE(row.name);
        TestServer server;
        TempDir dir;
        std::filesystem::create_directory(dir.file("sub"));
        const std::string target = dir.file("sub/out.bin");
        const std::string source = generatedBytes(52, 0, 8000);
        server.resource("/file", {.body = source});
        if (row.resume)
            writeFile(target, source.substr(0, 1500));

        ControlFixture g;
        g.setUrl(server.url("/file"));
        g.setSaveLocation(target);
        g.control->getFileInformation();
        bool acted = false;
        g.log.handler = [&](com::DispId id, std::span<com::Variant>) {
            if (id == ids::event::kRecievedBytes && !acted) {
                acted = true;
                row.act(dir, target);
            }
        };
        if (row.resume)
            g.control->dlResume();
        else
            g.control->downLoad();
        ASSERT_TRUE(acted);
        EXPECT_THAT(g.log.events, Not(Contains("DLComplete")));
        EXPECT_EQ(g.log.events.back(), "DLECode:1");
        EXPECT_THAT(narrow(g.get(ids::disp::kErrorCause).toText()),
                    ::testing::HasSubstr("moved, deleted or replaced while it was written"));
    }
}
