// Scriptable loopback HTTP(S) server for the test suite: a test states per path
// what the server answers (fixed bytes, generated bodies, faults, stalls, or a
// resource with real range/validator semantics) and inspects what was asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dl::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Deterministic bytes from a seed, so large bodies need no disk or memory:
// byte i of the stream for `seed` is a pure function of (seed, i).
std::string generatedBytes(std::uint32_t seed, std::uint64_t offset, std::size_t count);
void fillGeneratedBytes(std::uint32_t seed, std::uint64_t offset, char* out, std::size_t count);

// A point where a reply waits until the test opens it: the test learns that
// the server has got there and acts at that moment, instead of after a sleep
// that both sides hope agrees. Once open it stays open.
class Latch {
public:
    Latch();
    ~Latch();
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void open();
    // True once a reply has reached the latch; false after the timeout.
    bool waitReached(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The server's side.
    int fd() const { return fd_; } // readable once open
    void markReached();

private:
    int fd_;
    struct State;
    std::unique_ptr<State> state_;
};

// One scripted answer. Defaults give a plain "200 OK" with Content-Length.
struct Reply {
    std::string status = "HTTP/1.1 200 OK"; // exact status line, without CRLF
    HeaderList headers; // sent in order, as given
    std::string body; // fixed body, unless generatedSize is set
    std::optional<std::uint64_t> generatedSize; // body = generatedBytes(seed, generatedOffset, size), streamed
    std::uint64_t generatedOffset = 0;
    std::uint32_t seed = 1;
    bool contentLength = true; // add Content-Length unless given in headers or chunked
    bool chunked = false; // add Transfer-Encoding: chunked (unless given) and frame the body
    bool omitLastChunk = false; // chunked: close without the terminating 0-chunk
    std::optional<std::uint64_t> closeAfter; // close after this many body bytes
    std::optional<std::uint64_t> stallAfter; // send this many body bytes, then hold until shutdown
    std::chrono::milliseconds headerDelay{0}; // wait before sending anything
    bool stallBeforeHeaders = false; // never answer (until shutdown)
    bool resetBeforeHeaders = false; // answer the request with a TCP reset
    std::optional<std::string> raw; // send exactly these bytes instead, then close
    bool holdAfterRaw = false; // raw: keep the connection open (until shutdown)
    std::chrono::milliseconds bodyDelayPerKiB{0}; // throttle: pause after every KiB of body
    std::shared_ptr<Latch> holdHeaders; // wait here before sending anything
    std::shared_ptr<Latch> holdBody; // send holdBodyAt body bytes, then wait here
    std::uint64_t holdBodyAt = 0;
    // Reached (never waited on) once a body write would block: the client has
    // stopped reading and every buffer between it and the server is full.
    std::shared_ptr<Latch> clientStopsReading;
    // Trickle: the body one byte at a time, each this long after the last
    // (the first this long after the headers).
    std::chrono::milliseconds bodyDelayPerByte{0};
};
// "Connection: close" is added unless headers name Connection. A Connection
// header other than "close" on a cleanly framed reply keeps the connection open
// for the next request.

// A file-like resource served the way a real server would: 200 with ETag,
// Last-Modified and Accept-Ranges; "Range: bytes=N-", "bytes=N-M" and
// "bytes=-S" give 206 with Content-Range; N >= size gives 416 with
// "Content-Range: bytes */size"; an If-Range that does not match the ETag
// (strong comparison) or the Last-Modified (exact text) gives the full 200.
// HEAD gets the same headers without a body.
struct Resource {
    std::string body; // used unless generatedSize is set
    std::optional<std::uint64_t> generatedSize;
    std::uint32_t seed = 1;
    std::string etag; // with quotes, e.g. "\"v1\""; empty: none
    std::string lastModified; // HTTP-date; empty: none
    bool acceptRanges = true; // false: ignore Range and always send the whole body
    HeaderList extraHeaders; // appended to every reply
};

struct RecordedRequest {
    std::string method, target, version; // "GET", "/a.bin?x=1", "HTTP/1.1"
    HeaderList headers; // in the order received
    std::string head; // raw bytes up to and including the blank line
    bool tls = false;
    std::optional<std::string> header(std::string_view name) const; // case-insensitive, first match
    std::string path() const; // target without the query
};

// The reply serveResource gives for req; usable from handle() to add faults,
// e.g. `auto r = serveResource(res, req); r.closeAfter = 100; return r;`.
Reply serveResource(const Resource& res, const RecordedRequest& req);

class TestServer {
public:
    enum class Certificate { Good, WrongHost, Expired }; // what a TLS server presents
    struct Options {
        bool tls = false;
        Certificate certificate = Certificate::Good;
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer(); // stops promptly, even with clients stalled mid-reply
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>/path" (https with tls); path gets a leading '/' if missing.
    std::string url(std::string_view path) const;

    // Routes match the request target without its query, exactly. Setting a
    // route replaces any earlier one for that path, at any time.
    void reply(std::string path, Reply r);
    void handle(std::string path, std::function<Reply(const RecordedRequest&)> fn);
    void resource(std::string path, Resource res);

    std::vector<RecordedRequest> requests() const; // in arrival order
    std::size_t requestCount() const;
    // True once at least n request heads have arrived; false after timeout.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // PEM file of the CA that signed the server's certificate (SAN IP:127.0.0.1,
    // DNS:localhost). Valid for the process lifetime, whether or not tls is on.
    std::string caFile() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port that refuses every connection for the life of the process:
// bound and never listened on, so no other program can take it meanwhile.
std::uint16_t refusingPort();
// "http://127.0.0.1:<refusingPort()>/path".
std::string refusedUrl(std::string_view path);

// PEM file of an unrelated CA, for showing that verification fails.
std::string otherCaFile();

} // namespace dl::test
