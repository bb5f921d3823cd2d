// Loopback HTTP(S) test server: one accept thread plus one thread per
// connection. Every blocking point polls a shared stop eventfd as well, so the
// destructor can end stalls, delays and writes to clients that stopped reading.
#include "tools/loopback/TestServer.h"

#include "tools/loopback/TestCa.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

namespace dl::test {
namespace {

// Serves canned replies, handler results and byte-range resources over loopback sockets, with
// scripted delays, stalls, holds and truncations. The accept thread starts a worker per
// connection, which loops: read a head, record it, skip the request body, choose a reply by path
// and send it, until either side ends the connection. Conn does the socket and TLS waiting for its
// worker, while routes and recorded requests are shared under one mutex. Latches let a test and a
// worker wait for each other. The stop eventfd is written once and never read, so it wakes the
// threads polling it.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kPiece = 64 * 1024;
constexpr int kLingerMs = 1000;

// Mixes 64 bits deterministically; unsigned arithmetic wraps modulo 2^64, so the result is the
// same on every platform.
std::uint64_t splitmix(std::uint64_t z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Handles ASCII only, so header comparison does not depend on the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Returns the first match when a name repeats. The pointer refers into the list and is valid only
// while the list is unchanged.
const std::string* findHeader(const HeaderList& headers, std::string_view name)
{
    for (const auto& [n, v] : headers)
        if (iequals(n, name))
            return &v;
    return nullptr;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> parseNumber(std::string_view s)
{
    // Nineteen digits are the most that cannot overflow: 9999999999999999999 is still below 2^64.
    // Longer input is refused, even if it has leading zeros.
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
    }
    return v;
}

Reply simpleReply(std::string status, std::string body)
{
    Reply r;
    r.status = std::move(status);
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = std::move(body);
    return r;
}

// Best effort: fields stay empty for parts that do not parse.
bool parseHead(const std::string& head, RecordedRequest& req)
{
    std::string_view rest(head);
    // Needs the terminator that readHead leaves on the head. "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
    // becomes two lines that each end in CRLF, so the loop below sees no empty last line.
    rest.remove_suffix(2); // the blank line's CRLF
    auto nextLine = [&rest]() {
        const auto eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
        return line;
    };

    bool ok = true;
    const std::string_view requestLine = nextLine();
    const auto sp1 = requestLine.find(' ');
    // A missing first space is passed on as npos, since npos + 1 would wrap to 0 and search from
    // the start again.
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    // Exactly two spaces are accepted, so "GET /a b HTTP/1.1" is malformed.
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
        ok = false;
    } else {
        req.method = requestLine.substr(0, sp1);
        req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        req.version = requestLine.substr(sp2 + 1);
        ok = !req.method.empty() && !req.target.empty() && req.version.starts_with("HTTP/");
    }
    while (!rest.empty()) {
        const std::string_view line = nextLine();
        const auto colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        // A bad field makes the result false, but parsing goes on so that the remaining fields are
        // still recorded. Blanks in the name also rule out "Name : value".
        if (colon == std::string_view::npos || name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
            ok = false;
            continue;
        }
        req.headers.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
    }
    return ok;
}

// One accepted socket, optionally wrapped in TLS. Non-blocking underneath; every
// wait also watches the stop eventfd.
class Conn {
public:
    // Takes ownership of fd and ssl, while stopFd is borrowed and must outlive the connection. A
    // null ssl selects the plain socket path.
    Conn(int fd, int stopFd, SSL* ssl) : fd_(fd), stopFd_(stopFd), ssl_(ssl) {}
    // SSL_set_fd does not hand the descriptor to OpenSSL, so it is closed separately, after the
    // SSL object that refers to it.
    ~Conn()
    {
        if (ssl_)
            SSL_free(ssl_);
        ::close(fd_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool stopped() const { return stopped_; }

    // The close that follows sends a reset instead of an orderly end.
    void resetOnClose()
    {
        const linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

    // False on stop; true when fd is ready or failed (the next call reports which).
    bool waitFor(short events) { return waitUntilReady(fd_, events); }

    // False if stopped while the latch was closed.
    bool wait(Latch& latch)
    {
        latch.markReached();
        return waitUntilReady(latch.fd(), POLLIN);
    }

    // False if stopped during the pause.
    bool pause(std::chrono::milliseconds d)
    {
        if (d.count() <= 0)
            return true;
        // Only the stop is polled, so the timeout is the normal way for the pause to end.
        pollfd fd = {stopFd_, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + d;
        for (;;) {
            // Rounded up: a pause of 1 ms truncated to 0 would be no pause at all.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            // The clamp keeps very long pauses within poll's int timeout; the loop then works out
            // what is left and polls again. An interrupted poll takes the same path.
            const int n = ::poll(&fd, 1, int(std::min<long long>(left.count(), INT_MAX)));
            if (n > 0)
                return !(stopped_ = true);
        }
    }

    // On a non-blocking socket SSL_accept usually needs several calls. Each unfinished one goes
    // through retry, which waits for the direction OpenSSL wants.
    bool handshake()
    {
        for (;;) {
            // SSL_get_error also looks at this thread's error queue, so a stale entry would make
            // an ordinary "want read" look like a failure. The other SSL calls here are preceded
            // by the same clearing.
            ERR_clear_error();
            const int r = SSL_accept(ssl_);
            if (r == 1)
                return true;
            if (!retry(r))
                return false;
        }
    }

    // >0 bytes read, 0 end of stream, -1 failure or stop.
    long read(char* buf, std::size_t n)
    {
        for (;;) {
            if (ssl_) {
                ERR_clear_error();
                const int r = SSL_read(ssl_, buf, int(std::min<std::size_t>(n, INT_MAX)));
                if (r > 0)
                    return r;
                const int err = SSL_get_error(ssl_, r);
                if (err == SSL_ERROR_ZERO_RETURN)
                    return 0;
                // Without a stop, a socket-level error counts as end of stream; a protocol error
                // or a stop gives -1. Both callers test for n <= 0, so they treat the two alike.
                if (!retry(r))
                    return err == SSL_ERROR_SYSCALL && !stopped_ ? 0 : -1;
            } else {
                const ssize_t r = ::recv(fd_, buf, n, 0);
                if (r >= 0)
                    return long(r);
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return -1;
                if (!waitFor(POLLIN))
                    return -1;
            }
        }
    }

    // Returns true only once every byte has been accepted by the socket or TLS layer. After false,
    // an unknown part of the data may have gone out, so the connection cannot carry another reply.
    bool writeAll(const char* p, std::size_t n)
    {
        while (n > 0) {
            long w;
            if (ssl_) {
                ERR_clear_error();
                const int r = SSL_write(ssl_, p, int(std::min<std::size_t>(n, INT_MAX)));
                if (r <= 0) {
                    if (!retry(r))
                        return false;
                    // Loops with p and n unchanged, because OpenSSL expects a repeated SSL_write
                    // to pass the same data.
                    continue;
                }
                w = r;
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
                // signal.
                const ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        return false;
                    // Marked before waiting, so a test can see that the send is stuck while this
                    // thread is still parked in waitFor.
                    if (blocked_)
                        blocked_->markReached();
                    if (!waitFor(POLLOUT))
                        return false;
                    continue;
                }
                w = long(r);
            }
            p += w;
            n -= std::size_t(w);
        }
        return true;
    }
    bool writeAll(std::string_view s) { return writeAll(s.data(), s.size()); }

    // Marked whenever a plain write would block.
    void markWhenBlocked(Latch* latch) { blocked_ = latch; }

    // Holds the connection open until shutdown, or until the client goes away.
    void hold()
    {
        // Incoming bytes are discarded, otherwise POLLIN would stay set and the loop would spin.
        // The raw recv is used under TLS too, which leaves the SSL object unable to read on;
        // callers end the connection after a hold.
        char sink[4096];
        while (waitFor(POLLIN)) {
            const ssize_t r = ::recv(fd_, sink, sizeof sink, 0);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK))
                return;
        }
    }

    // Orderly close: close_notify, FIN, then read what the client still sends
    // for a moment, so unread request bytes do not turn the close into an RST
    // that could destroy reply bytes the client has not read yet.
    void finish()
    {
        // Skips the linger so that a server being destroyed does not wait up to kLingerMs for each
        // connection.
        if (stopped_)
            return;
        if (ssl_) {
            ERR_clear_error();
            // One call sends close_notify. A result of 0 only means that the peer's has not
            // arrived, and it is not waited for.
            if (SSL_shutdown(ssl_) < 0)
                ERR_clear_error();
        }
        ::shutdown(fd_, SHUT_WR);
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
        char sink[4096];
        for (;;) {
            // Rounded up: a pause of 1 ms truncated to 0 would be no pause at all.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            const int n = ::poll(fds, 2, int(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            // Timeout, poll failure and stop all end the linger; a client that keeps sending is
            // cut off at the deadline.
            if (n <= 0 || fds[1].revents)
                return;
            const ssize_t r = ::recv(fd_, sink, sizeof sink, 0);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK))
                return;
        }
    }

private:
    // Waits for `fd` or the stop; false on the stop.
    bool waitUntilReady(int fd, short events)
    {
        // The stop sits at index 1 and is checked first, so it wins even when fd is ready too.
        pollfd fds[2] = {{fd, events, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            // A poll failure is recorded as a stop as well, so the connection unwinds instead of
            // looping on the error.
            if (n < 0 || fds[1].revents)
                return !(stopped_ = true);
            return true;
        }
    }

    // After a failed SSL call: waits as OpenSSL asks; false if it is a real failure.
    bool retry(int r)
    {
        // Either direction can be asked for whatever the call was, since a TLS read may need to
        // write and a write may need to read.
        switch (SSL_get_error(ssl_, r)) {
        case SSL_ERROR_WANT_READ: return waitFor(POLLIN);
        case SSL_ERROR_WANT_WRITE: return waitFor(POLLOUT);
        default: return false;
        }
    }

    int fd_;
    int stopFd_;
    SSL* ssl_;
    // Never cleared once set. A plain bool is enough because a Conn is used by its own worker
    // thread only.
    bool stopped_ = false;
    Latch* blocked_ = nullptr;
};

// Gone covers end of stream, read failure and stop alike; none of them gets a reply.
enum class HeadResult { Ok, TooLarge, Gone };

// Moves one head, including its blank line, from buf to head. Bytes after it stay in buf, where
// they serve as the start of the request body or of the next request.
HeadResult readHead(Conn& c, std::string& buf, std::string& head)
{
    std::size_t searchFrom = 0;
    char chunk[16 * 1024];
    for (;;) {
        const auto end = buf.find("\r\n\r\n", searchFrom);
        if (end != std::string::npos) {
            head = buf.substr(0, end + 4);
            buf.erase(0, end + 4);
            return HeadResult::Ok;
        }
        // Tested only after the search fails, so a head that is already complete in buf is
        // accepted even if it is longer than kMaxHead.
        if (buf.size() > kMaxHead)
            return HeadResult::TooLarge;
        // Steps back three bytes because the terminator may be split between reads. With 100 bytes
        // ending in "\r\n\r", the search resumes at 97 and matches once "\n" arrives.
        searchFrom = buf.size() < 3 ? 0 : buf.size() - 3;
        const long n = c.read(chunk, sizeof chunk);
        if (n <= 0)
            return HeadResult::Gone;
        buf.append(chunk, std::size_t(n));
    }
}

// Skips a Content-Length request body so the next request on the connection
// can be read. False if the body cannot be skipped reliably.
bool skipRequestBody(Conn& c, std::string& buf, const RecordedRequest& req)
{
    // Chunked bodies are not decoded, so where the next request starts is unknown; the connection
    // ends after the reply.
    if (req.header("Transfer-Encoding"))
        return false;
    const auto cl = req.header("Content-Length");
    if (!cl)
        return true;
    auto left = parseNumber(*cl);
    if (!left)
        return false;
    // Part of the body may have arrived with the head. For Content-Length 10 with 4 bytes in buf,
    // those 4 are erased and 6 are read from the socket. Reads never ask for more than is left, so
    // they do not swallow the next request.
    const std::size_t fromBuf = std::size_t(std::min<std::uint64_t>(*left, buf.size()));
    buf.erase(0, fromBuf);
    *left -= fromBuf;
    char sink[16 * 1024];
    while (*left > 0) {
        const long n = c.read(sink, std::size_t(std::min<std::uint64_t>(*left, sizeof sink)));
        if (n <= 0)
            return false;
        *left -= std::uint64_t(n);
    }
    return true;
}

// Sends r; true if the connection may carry another request afterwards.
bool sendReply(Conn& c, const Reply& r, bool headRequest)
{
    // The scripted faults are tried in order: stall, reset, delay, hold, raw. A stall therefore
    // hides all the others.
    if (r.stallBeforeHeaders) {
        c.hold();
        return false;
    }
    if (r.resetBeforeHeaders) {
        c.resetOnClose();
        return false;
    }
    if (!c.pause(r.headerDelay))
        return false;
    if (r.holdHeaders && !c.wait(*r.holdHeaders))
        return false;
    // Raw bytes replace the status line, headers and framing altogether. Nothing here knows where
    // such a reply ends, so the connection is not reused.
    if (r.raw) {
        if (c.writeAll(*r.raw) && r.holdAfterRaw)
            c.hold();
        return false;
    }

    // The full length, which is also what Content-Length announces; a scripted cut does not lower
    // it, so the client can notice the missing bytes.
    const std::uint64_t total = r.generatedSize ? *r.generatedSize : r.body.size();
    const std::string* connection = findHeader(r.headers, "Connection");
    // A Content-Length given in the headers is sent as it stands and suppresses the computed one,
    // so a test can announce a false length.
    const bool explicitLength = findHeader(r.headers, "Content-Length") != nullptr;

    std::string head = r.status + "\r\n";
    for (const auto& [name, value] : r.headers)
        head += name + ": " + value + "\r\n";
    if (r.chunked && !findHeader(r.headers, "Transfer-Encoding"))
        head += "Transfer-Encoding: chunked\r\n";
    if (!r.chunked && r.contentLength && !explicitLength)
        head += "Content-Length: " + std::to_string(total) + "\r\n";
    if (!connection)
        head += "Connection: close\r\n";
    head += "\r\n";
    if (!c.writeAll(head))
        return false;

    // Framed means that the client can find the end of the reply without waiting for the close.
    const bool framed = headRequest || r.chunked || r.contentLength || explicitLength;
    // Reuse has to be asked for with a Connection header other than "close", and a reply that is
    // cut, stalled or left without its last chunk rules it out.
    const bool keepAlive =
        connection && !iequals(*connection, "close") && framed && !r.closeAfter && !r.stallAfter && !r.omitLastChunk;
    if (headRequest)
        return keepAlive;

    // The number of body bytes really sent. With total 1000, closeAfter 300 and stallAfter 500 it
    // is 300.
    std::uint64_t limit = total;
    if (r.closeAfter)
        limit = std::min(limit, *r.closeAfter);
    if (r.stallAfter)
        limit = std::min(limit, *r.stallAfter);

    const bool trickled = r.bodyDelayPerByte.count() > 0;
    const bool throttled = r.bodyDelayPerKiB.count() > 0;
    // One byte per piece for the per-byte delay, 1 KiB for the per-KiB delay, else kPiece. If both
    // delays are set, the per-byte size wins.
    const std::size_t piece = trickled ? 1 : throttled ? 1024 : kPiece;
    std::string out;
    std::vector<char> gen(r.generatedSize ? piece : 0);
    std::uint64_t sent = 0;
    bool held = false;
    c.markWhenBlocked(r.clientStopsReading.get());
    while (sent < limit) {
        // Runs once, at the first piece that starts at or after holdBodyAt. Waiting also marks the
        // latch as reached, which tells the test that the earlier bytes have been written.
        if (r.holdBody && !held && sent >= r.holdBodyAt) {
            held = true;
            if (!c.wait(*r.holdBody))
                return false;
        }
        // The pause comes before each byte, so the first one is delayed too.
        if (trickled && !c.pause(r.bodyDelayPerByte))
            return false;
        // Pieces follow the whole body, so a cut can fall inside a chunk;
        // they also end where the body is held.
        std::uint64_t pieceEnd = std::min<std::uint64_t>(piece, total - sent);
        // Cannot wrap: while held is false, sent is below holdBodyAt, or the block above would
        // have set it. With holdBodyAt 100 the first piece is cut to 100 bytes and the next pass
        // waits.
        if (r.holdBody && !held)
            pieceEnd = std::min<std::uint64_t>(pieceEnd, r.holdBodyAt - sent);
        const std::size_t n = std::size_t(pieceEnd);
        // n is the size that a chunk announces and take is what is sent of it. For a chunked body
        // of 1000 with closeAfter 300, the size line says 3e8 but only 300 bytes follow.
        const std::size_t take = std::size_t(std::min<std::uint64_t>(n, limit - sent));
        const char* data;
        if (r.generatedSize) {
            fillGeneratedBytes(r.seed, r.generatedOffset + sent, gen.data(), take);
            data = gen.data();
        } else {
            data = r.body.data() + sent;
        }
        out.clear();
        if (r.chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            out += size;
        }
        out.append(data, take);
        // A cut chunk gets no closing CRLF, so the client sees it as truncated rather than as
        // badly framed.
        if (r.chunked && take == n)
            out += "\r\n";
        // One write per piece: split small writes would meet Nagle/delayed-ACK pauses.
        if (!c.writeAll(out))
            return false;
        sent += take;
        if (throttled && !c.pause(r.bodyDelayPerKiB))
            return false;
    }

    // Covers a hold at the very end, which the loop leaves before reaching. For a 500-byte body
    // held at 500, the wait falls between the last byte and the final chunk.
    if (r.holdBody && !held && sent >= r.holdBodyAt && !c.wait(*r.holdBody))
        return false;
    const bool complete = sent == total;
    if (complete && r.chunked && !r.omitLastChunk && !c.writeAll("0\r\n\r\n"))
        return false;
    // The smaller of the two limits decides how the body ends, and a tie goes to the stall.
    if (r.stallAfter && (!r.closeAfter || *r.stallAfter <= *r.closeAfter)) {
        c.hold();
        return false;
    }
    return complete && keepAlive;
}

enum class RangeKind { None, Unsatisfiable, Slice };

// Both ends are inclusive and mean something only for Slice.
struct RangeSpec {
    RangeKind kind = RangeKind::None;
    std::uint64_t first = 0, last = 0;
};

// Anything this does not understand (multiple ranges, bad syntax) is ignored,
// which is what servers do: the client then gets the whole body.
RangeSpec parseRange(std::string_view value, std::uint64_t total)
{
    value = trim(value);
    if (value.size() < 6 || !iequals(value.substr(0, 6), "bytes="))
        return {};
    const std::string_view spec = trim(value.substr(6));
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
        return {};
    const std::string_view a = trim(spec.substr(0, dash));
    const std::string_view b = trim(spec.substr(dash + 1));
    // "-500" asks for the last 500 bytes: 1500 to 1999 of 2000, or all of a 300-byte body, since
    // the suffix is capped at total. A lone "-" has no number and is ignored.
    if (a.empty()) {
        const auto suffix = parseNumber(b);
        if (!suffix)
            return {};
        if (*suffix == 0 || total == 0)
            return {RangeKind::Unsatisfiable};
        return {RangeKind::Slice, total - std::min(*suffix, total), total - 1};
    }
    const auto first = parseNumber(a);
    if (!first)
        return {};
    // An empty resource uses 0 to avoid wrapping below zero; every first position is then caught
    // by the check further down.
    std::uint64_t last = total == 0 ? 0 : total - 1;
    if (!b.empty()) {
        const auto l = parseNumber(b);
        // Compared before clamping, so "5-2" counts as bad syntax and is ignored rather than
        // answered with 416.
        if (!l || *l < *first)
            return {};
        // An end past the body is clamped: "10-9999" of 100 bytes gives 10 to 99.
        last = std::min(last, *l);
    }
    if (*first >= total)
        return {RangeKind::Unsatisfiable};
    return {RangeKind::Slice, *first, last};
}

// Weak tags never match, on either side, because a range needs byte-for-byte equality. Dates are
// compared as plain text, so another spelling of the same time does not match.
bool ifRangeMatches(const Resource& res, const std::string& v)
{
    if (v.starts_with("W/"))
        return false;
    if (v.starts_with("\""))
        return !res.etag.empty() && !res.etag.starts_with("W/") && v == res.etag;
    return !res.lastModified.empty() && v == res.lastModified;
}

// OpenSSL writes to the socket without MSG_NOSIGNAL, so the signal is ignored for the whole
// process. A client that hangs up then causes a write error instead of ending the test program.
void ignoreSigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace

void fillGeneratedBytes(std::uint32_t seed, std::uint64_t offset, char* out, std::size_t count)
{
    // The seed is mixed before it meets the block number; with the raw seed, nearby seeds would
    // yield the same words in a different order.
    const std::uint64_t key = splitmix(seed);
    std::size_t i = 0;
    while (i < count) {
        // Each 8-byte block depends only on key and block number, so any offset can be produced
        // without the bytes before it. Offset 10 starts in block 1 at byte 2, and shifting makes
        // the byte order independent of the host.
        const std::uint64_t block = (offset + i) / 8;
        const std::uint64_t word = splitmix(key ^ block);
        for (unsigned b = unsigned((offset + i) % 8); b < 8 && i < count; ++b)
            out[i++] = char(word >> (8 * b));
    }
}

std::string generatedBytes(std::uint32_t seed, std::uint64_t offset, std::size_t count)
{
    std::string s(count, '\0');
    fillGeneratedBytes(seed, offset, s.data(), count);
    return s;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    if (const std::string* v = findHeader(headers, name))
        return *v;
    return std::nullopt;
}

// Without a "?", find returns npos and substr keeps the whole target; "/a?x=1" gives "/a".
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

Reply serveResource(const Resource& res, const RecordedRequest& req)
{
    const std::uint64_t total = res.generatedSize ? *res.generatedSize : res.body.size();
    Reply r;
    if (!res.etag.empty())
        r.headers.emplace_back("ETag", res.etag);
    if (!res.lastModified.empty())
        r.headers.emplace_back("Last-Modified", res.lastModified);
    if (res.acceptRanges)
        r.headers.emplace_back("Accept-Ranges", "bytes");

    RangeSpec range;
    const auto rangeHeader = req.header("Range");
    const auto ifRange = req.header("If-Range");
    // If-Range that does not match leaves the kind at None, so a client with an outdated copy gets
    // the whole body instead of a slice of different content.
    if (res.acceptRanges && rangeHeader && (!ifRange || ifRangeMatches(res, *ifRange)))
        range = parseRange(*rangeHeader, total);

    std::uint64_t first = 0, count = total;
    switch (range.kind) {
    case RangeKind::Unsatisfiable:
        // Returns early with a text body of its own, so the slice arithmetic and the resource's
        // content are not touched.
        r.status = "HTTP/1.1 416 Range Not Satisfiable";
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
        r.headers.emplace_back("Content-Type", "text/plain");
        r.body = "range not satisfiable\n";
        for (const auto& h : res.extraHeaders)
            r.headers.push_back(h);
        return r;
    case RangeKind::Slice:
        first = range.first;
        // Both ends are inclusive, so bytes 0 to 99 make 100.
        count = range.last - range.first + 1;
        r.status = "HTTP/1.1 206 Partial Content";
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" + std::to_string(total));
        break;
    case RangeKind::None: break;
    }
    // These also steer sendReply, which looks in the same list: a Connection header given here
    // decides whether the connection can be reused.
    for (const auto& h : res.extraHeaders)
        r.headers.push_back(h);
    if (res.generatedSize) {
        // A generated slice only shifts the offset, so even a huge resource is never held in
        // memory.
        r.generatedSize = count;
        r.generatedOffset = first;
        r.seed = res.seed;
    } else {
        r.body = res.body.substr(std::size_t(first), std::size_t(count));
    }
    return r;
}

using Handler = std::function<Reply(const RecordedRequest&)>;
using Route =
    std::variant<std::shared_ptr<const Reply>, std::shared_ptr<const Handler>, std::shared_ptr<const Resource>>;

// The server-to-test half of a latch. The opposite direction, open(), uses the eventfd instead,
// because a worker has to poll it together with the stop and a condition variable cannot be
// polled.
struct Latch::State {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool reached = false;
};

Latch::Latch() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), state_(std::make_unique<State>())
{
    if (fd_ < 0)
        throw std::runtime_error("eventfd failed");
}

Latch::~Latch() { ::close(fd_); }

void Latch::open()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(fd_, &one, sizeof one); // never read, so it stays readable
}

void Latch::markReached()
{
    std::lock_guard lock(state_->mu);
    state_->reached = true;
    state_->cv.notify_all();
}

// Returns at once if the latch was reached earlier, since the flag is never reset. False means
// that the timeout passed first.
bool Latch::waitReached(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [this] { return state_->reached; });
}

// mu guards routes and recorded. Options, descriptors, port and ctx are set before the accept
// thread starts and only read while threads run, so they need no lock.
struct TestServer::Impl {
    Options options;
    int listenFd = -1;
    int stopFd = -1;
    std::uint16_t port = 0;
    SSL_CTX* ctx = nullptr;

    mutable std::mutex mu;
    mutable std::condition_variable recordedCv;
    std::map<std::string, Route, std::less<>> routes;
    std::vector<RecordedRequest> recorded;

    // The flag is shared so that the thread holds its own reference to it, wherever the list entry
    // is.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers; // touched by the accept thread only, until it is joined
    std::thread acceptThread;

    void setRoute(std::string path, Route route)
    {
        if (!path.starts_with("/"))
            path.insert(0, "/");
        std::lock_guard lock(mu);
        // Registering a path again replaces its route; requests that have already picked the old
        // one finish with it.
        routes.insert_or_assign(std::move(path), std::move(route));
    }

    Reply choose(const RecordedRequest& req)
    {
        std::optional<Route> route;
        {
            std::lock_guard lock(mu);
            // Copies only the shared_ptr and drops the lock before the reply is built. A handler
            // may therefore call back into the server without deadlock, and a route replaced
            // meanwhile stays alive.
            if (auto it = routes.find(req.path()); it != routes.end())
                route = it->second;
        }
        if (!route)
            return simpleReply("HTTP/1.1 404 Not Found", "not found\n");
        if (auto* reply = std::get_if<std::shared_ptr<const Reply>>(&*route))
            return **reply;
        if (auto* res = std::get_if<std::shared_ptr<const Resource>>(&*route))
            return serveResource(**res, req);
        // An exception that left the worker thread would terminate the process, so it becomes a
        // 500 whose body names the cause.
        try {
            return (*std::get<std::shared_ptr<const Handler>>(*route))(req);
        } catch (const std::exception& e) {
            return simpleReply("HTTP/1.1 500 Internal Server Error", std::string("handler threw: ") + e.what() + "\n");
        } catch (...) {
            return simpleReply("HTTP/1.1 500 Internal Server Error", "handler threw\n");
        }
    }

    void serveConnection(int fd)
    {
        SSL* ssl = nullptr;
        if (ctx) {
            ssl = SSL_new(ctx);
            // No Conn owns the descriptor yet, so this exit has to close it itself.
            if (!ssl) {
                ::close(fd);
                return;
            }
            SSL_set_fd(ssl, fd);
        }
        Conn c(fd, stopFd, ssl);
        if (ssl && !c.handshake())
            return; // e.g. the client rejected our certificate

        // buf outlives each pass because it may already hold the start of the next request.
        std::string buf, head;
        for (;;) {
            const HeadResult got = readHead(c, buf, head);
            if (got == HeadResult::TooLarge)
                sendReply(c, simpleReply("HTTP/1.1 431 Request Header Fields Too Large", "head too large\n"), false);
            if (got != HeadResult::Ok)
                break;

            RecordedRequest req;
            const bool wellFormed = parseHead(head, req);
            req.head = head;
            req.tls = ssl != nullptr;
            {
                std::lock_guard lock(mu);
                // Recorded before any reply is sent, so a test that has its response is sure to
                // find the request. Malformed requests are recorded too; heads that are too large
                // are not.
                recorded.push_back(req);
            }
            recordedCv.notify_all();

            if (!wellFormed) {
                sendReply(c, simpleReply("HTTP/1.1 400 Bad Request", "bad request\n"), false);
                break;
            }
            // Runs before the reply is chosen, so a hold or stall begins only after the request
            // body has been read. A failure here does not stop the reply, only the reuse.
            const bool bodySkipped = skipRequestBody(c, buf, req);
            const Reply reply = choose(req);
            const bool again = sendReply(c, reply, req.method == "HEAD");
            const auto clientConnection = req.header("Connection");
            if (!again || !bodySkipped || c.stopped() || (clientConnection && iequals(*clientConnection, "close")))
                break;
        }
        c.finish();
    }

    void acceptLoop()
    {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || fds[1].revents)
                return;
            // Takes every pending connection before polling again; the listening socket is
            // non-blocking, so accept fails once the queue is empty.
            for (;;) {
                // Accepted sockets do not inherit the non-blocking mode on Linux, and Conn depends
                // on it for its waits to see the stop.
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto done = std::make_shared<std::atomic<bool>>(false);
                workers.push_back({std::thread([this, fd, done] {
                                       serveConnection(fd);
                                       done->store(true);
                                   }),
                                   done});
            }
            // Reap finished connections so long tests do not pile up threads.
            for (auto it = workers.begin(); it != workers.end();) {
                // The flag is the last thing a worker sets, so this join hardly waits. Reaping
                // happens only after a new connection wakes the loop; the destructor joins the
                // rest.
                if (it->done->load()) {
                    it->thread.join();
                    it = workers.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
};

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) : impl_(std::make_unique<Impl>())
{
    ignoreSigpipe();
    Impl& d = *impl_;
    d.options = options;

    if (options.tls) {
        // Asked for only with TLS, so plain servers do not pay for key generation.
        const TestPki& pki = testPki();
        d.ctx = SSL_CTX_new(TLS_server_method());
        X509* cert = options.certificate == Certificate::WrongHost ? pki.wrongHostCert
                     : options.certificate == Certificate::Expired ? pki.expiredCert
                                                                   : pki.serverCert;
        if (!d.ctx || SSL_CTX_use_certificate(d.ctx, cert) != 1 || SSL_CTX_use_PrivateKey(d.ctx, pki.serverKey) != 1) {
            if (d.ctx)
                SSL_CTX_free(d.ctx);
            throw std::runtime_error("TestServer: TLS context setup failed");
        }
        SSL_CTX_set_min_proto_version(d.ctx, TLS1_2_VERSION);
        // Lets SSL_write return after part of the data, which writeAll handles by advancing.
        SSL_CTX_set_mode(d.ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    }

    d.stopFd = ::eventfd(0, EFD_CLOEXEC);
    d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, which getsockname reads back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (d.stopFd < 0 || d.listenFd < 0 || ::bind(d.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d.listenFd, 128) != 0 || ::getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved before the close calls below, which could overwrite errno. Cleanup is by hand
        // because the destructor does not run when the constructor throws.
        const std::string why = std::strerror(errno);
        if (d.listenFd >= 0)
            ::close(d.listenFd);
        if (d.stopFd >= 0)
            ::close(d.stopFd);
        if (d.ctx)
            SSL_CTX_free(d.ctx);
        throw std::runtime_error("TestServer: cannot listen: " + why);
    }
    d.port = ntohs(addr.sin_port);
    // Started last, because the loop uses the descriptors and ctx at once. The reference stays
    // valid since Impl lives on the heap until the destructor has joined the thread.
    d.acceptThread = std::thread([&d] { d.acceptLoop(); });
}

TestServer::~TestServer()
{
    Impl& d = *impl_;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(d.stopFd, &one, sizeof one);
    // The accept thread goes first, because it alone changes the worker list; after that the list
    // can be walked. The descriptors and ctx are released only when no thread uses them. A handler
    // that is still running is waited for, as the stop cannot interrupt it.
    d.acceptThread.join();
    for (auto& worker : d.workers)
        worker.thread.join();
    ::close(d.listenFd);
    ::close(d.stopFd);
    if (d.ctx)
        SSL_CTX_free(d.ctx);
}

std::uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::url(std::string_view path) const
{
    std::string u = (impl_->options.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
    if (!path.starts_with("/"))
        u += '/';
    u += path;
    return u;
}

void TestServer::reply(std::string path, Reply r)
{
    impl_->setRoute(std::move(path), std::make_shared<const Reply>(std::move(r)));
}

void TestServer::handle(std::string path, std::function<Reply(const RecordedRequest&)> fn)
{
    impl_->setRoute(std::move(path), std::make_shared<const Handler>(std::move(fn)));
}

void TestServer::resource(std::string path, Resource res)
{
    impl_->setRoute(std::move(path), std::make_shared<const Resource>(std::move(res)));
}

// Returns a copy taken under the lock, so the caller can inspect it while workers keep recording.
std::vector<RecordedRequest> TestServer::requests() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->recorded;
}

std::size_t TestServer::requestCount() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->recorded.size();
}

// n counts all requests since the server started, not those after this call, as the list is never
// cleared.
bool TestServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mu);
    return impl_->recordedCv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

std::string TestServer::caFile() const { return testPki().caFile; }

std::string otherCaFile() { return testPki().otherCaFile; }

std::uint16_t refusingPort()
{
    static const std::uint16_t port = [] {
        // Bound but never listening: connections are refused, and holding the socket keeps the
        // kernel from giving the port to someone else.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // kept open until exit
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot reserve a loopback port");
        return ntohs(addr.sin_port);
    }();
    return port;
}

std::string refusedUrl(std::string_view path)
{
    std::string u = "http://127.0.0.1:" + std::to_string(refusingPort());
    if (!path.starts_with("/"))
        u += '/';
    return u.append(path);
}

} // namespace dl::test
