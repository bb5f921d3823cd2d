// The hostile servers of the fault table, one row a scenario, shared by the
// suites that run them through the control, dlcli and the window.
#pragma once

#include "Process.h"
#include "tools/loopback/TestServer.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dl::test::faults {

// Describes each broken server as data: a row's serve scripts the replies on a TestServer and
// returns the address to fetch, while arrives and body say what may then be found in the file. The
// server exists before serve runs, so tls and cert have to be applied by whoever creates it, and
// trustTestCa concerns the client. Helpers below write raw replies by hand for the scenario that
// needs a malformed chunk.
inline const std::string kEarlier = "an earlier copy of the file, which nothing here may wipe or change";
// Short enough for a quick table, long enough that a loaded machine's pauses
// (a sanitizer build on two busy cores) are not taken for a stalled server.
inline constexpr int kHeaderTimeout = 5, kStallTimeout = 3;
// A row may take its timeouts and 20 s of a loaded machine's slack, no more:
// the table's "within its timeouts plus slack".
inline constexpr auto kRowLimit = std::chrono::seconds(kHeaderTimeout + kStallTimeout + 20);

using Cert = TestServer::Certificate;

// Maybe: only a host that takes replies without a length (AnySize) gets bytes.
enum class Arrives { Nothing, Some, Maybe };

// Rows are filled by position, so a new field belongs at the end or every row that sets later
// fields changes meaning. The TLS rows pass an empty body only to reach tls.
struct Row {
    const char* name;
    std::function<std::string(TestServer&)> serve; // scripts the server, returns the address to fetch
    Arrives arrives; // whether any body byte reaches the file
    std::string body = {}; // what the server meant to send, for Arrives::Some and Maybe
    bool tls = false;
    Cert cert = Cert::Good;
    bool trustTestCa = true;
};

inline std::string closedPortUrl() { return refusedUrl("/f"); }

// The rows repeat this length as a literal 10000 in Content-Length and Content-Range, so changing
// it means changing them too.
inline const std::string kBody = generatedBytes(31, 0, 10000);

// Each line in headers must bring its own CRLF, while status must not; the blank line that ends
// the header block is added here.
inline std::string head(const std::string& status, const std::string& headers)
{
    return status + "\r\n" + headers + "Connection: close\r\n\r\n";
}

// Frames bytes as one HTTP chunk with its size in hex: 4096 bytes start with "1000" and CRLF.
// Empty input would give "0" and a blank line, which ends the body.
inline std::string chunk(const std::string& bytes)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// Builds the table anew at each call; nothing is scripted until a row's serve runs.
inline std::vector<Row> rows()
{
    return {
        {"connection refused", [](TestServer&) { return closedPortUrl(); }, Arrives::Nothing},
        {"reset before the headers",
         [](TestServer& s) {
             s.reply("/f", {.resetBeforeHeaders = true});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"closed before the headers",
         [](TestServer& s) {
             s.reply("/f", {.raw = ""});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"headers that never finish",
         [](TestServer& s) {
             // Breaks off inside the value of X-Slow, with no blank line, so the client can never
             // take the headers as complete.
             s.reply("/f", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nX-Slow: ", .holdAfterRaw = true});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"a status line of garbage",
         [](TestServer& s) {
             // Everything after the status line is well formed, so that line alone is the reason
             // to refuse the reply.
             s.reply("/f", {.raw = "GARBAGE \x01\x02\xff\r\nContent-Length: 5\r\n\r\nhello"});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"1 MiB of headers",
         [](TestServer& s) {
             HeaderList h;
             // Each value is 1000 bytes and each name is distinct, so the headers pass 1,000,000
             // bytes before a valid body follows.
             for (int i = 0; i < 1024; ++i)
                 h.emplace_back("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
             s.reply("/f", {.headers = h, .body = kBody});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"body cut before its first byte",
         [](TestServer& s) {
             s.reply("/f", {.body = kBody, .closeAfter = 0});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"body cut mid-way",
         [](TestServer& s) {
             // 4500 of 10000 bytes are sent, so what reaches the file must be a beginning of
             // kBody.
             s.reply("/f", {.body = kBody, .closeAfter = 4500});
             return s.url("/f");
         },
         Arrives::Some, kBody},
        {"chunked body cut mid-chunk",
         [](TestServer& s) {
             s.reply("/f", {.body = kBody, .chunked = true, .closeAfter = 4500});
             return s.url("/f");
         },
         Arrives::Maybe, kBody},
        {"body one byte short",
         [](TestServer& s) {
             // 9999 of 10000 bytes: the smallest loss there can be, which shows only when the
             // count is compared with the full length.
             s.reply("/f", {.body = kBody, .closeAfter = kBody.size() - 1});
             return s.url("/f");
         },
         Arrives::Some, kBody},
        {"a bad chunk size",
         [](TestServer& s) {
             // One good chunk of 4096 bytes, then a size that is not hex. The data and the closing
             // zero chunk after it are in order, so a reader that skips the bad size would take
             // the reply as finished.
             s.reply("/f",
                     {.raw = head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + chunk(kBody.substr(0, 4096)) +
                             "ZZ\r\n" + kBody.substr(4096, 100) + "\r\n0\r\n\r\n"});
             return s.url("/f");
         },
         Arrives::Maybe, kBody},
        {"chunked without its terminator",
         [](TestServer& s) {
             // All the data is sent, but without the zero-size chunk the client cannot tell a
             // finished body from a cut one.
             s.reply("/f", {.body = kBody, .chunked = true, .omitLastChunk = true});
             return s.url("/f");
         },
         Arrives::Maybe, kBody},
        {"a 206 to a plain request",
         [](TestServer& s) {
             // The range is consistent in itself, 0-4999 being 5000 bytes, but none was asked for.
             // Accepting it would pass half the file off as the whole.
             s.reply("/f", {.status = "HTTP/1.1 206 Partial Content",
                            .headers = {{"Content-Range", "bytes 0-4999/10000"}},
                            .body = kBody.substr(0, 5000)});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"Content-Length beside chunked coding",
         [](TestServer& s) {
             // The two framings disagree: the length promises 10000 bytes while the chunks carry
             // 100.
             s.reply("/f", {.headers = {{"Content-Length", "10000"}}, .body = kBody.substr(0, 100), .chunked = true});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"a stall mid-body",
         [](TestServer& s) {
             // The data stops after 3000 bytes without an end, so it takes the stall timeout to
             // finish this row.
             s.reply("/f", {.body = kBody, .stallAfter = 3000});
             return s.url("/f");
         },
         Arrives::Some, kBody},
        {"a redirect loop",
         [](TestServer& s) {
             s.reply("/f", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", "/g"}}});
             // /f and /g point at each other, so only a limit on redirects ends the fetch.
             s.reply("/g", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", "/f"}}});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"a redirect to file://",
         [](TestServer& s) {
             // Following this would copy a local file into the download.
             s.reply("/f", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", "file:///etc/passwd"}}});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"an https address redirected to plain http",
         // The plain server serves the whole file: only the refusal keeps it out.
         [plain = std::make_shared<std::unique_ptr<TestServer>>()](TestServer& s) {
             *plain = std::make_unique<TestServer>();
             (*plain)->reply("/f", {.body = kBody});
             // The address is fetched after serve returns, so the plain server must outlive this
             // call; the lambda's capture keeps it. The shared_ptr is there because std::function
             // needs a copyable callable, which a captured unique_ptr would prevent.
             s.reply("/f", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", (*plain)->url("/f")}}});
             return s.url("/f");
         },
         Arrives::Nothing,
         {},
         true},
        {"a redirect to a refused port",
         [](TestServer& s) {
             // The redirect itself is valid; the failure comes from the second connection.
             s.reply("/f", {.status = "HTTP/1.1 302 Found", .headers = {{"Location", closedPortUrl()}}});
             return s.url("/f");
         },
         Arrives::Nothing},
        {"TLS with a wrong host name",
         [](TestServer& s) {
             // The reply is complete and correct, as in the next two rows, so only the certificate
             // check can keep the body out.
             s.reply("/f", {.body = kBody});
             return s.url("/f");
         },
         Arrives::Nothing,
         {},
         true,
         Cert::WrongHost},
        {"TLS with an untrusted certificate",
         [](TestServer& s) {
             // The certificate is the good one; trustTestCa is false, so what fails is trust in
             // its issuer.
             s.reply("/f", {.body = kBody});
             return s.url("/f");
         },
         Arrives::Nothing,
         {},
         true,
         Cert::Good,
         false},
        {"TLS with an expired certificate",
         [](TestServer& s) {
             s.reply("/f", {.body = kBody});
             return s.url("/f");
         },
         Arrives::Nothing,
         {},
         true,
         Cert::Expired},
    };
}

} // namespace dl::test::faults
