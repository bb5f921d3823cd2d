// The HTTP/2 test server: a thread per connection on blocking sockets, just
// enough of the protocol for one client at a time (settings, flow control,
// pings, header blocks written as HPACK literals), and shutdown() of every
// socket to end them all at once.
#include "tools/loopback/Http2Server.h"

#include "tools/loopback/TestCa.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dl::test {
namespace {

// Serves one scripted reply over TLS and HTTP/2 on a loopback port the kernel picks. The
// constructor sets up the TLS context and the listening socket, then starts a thread that accepts
// clients and gives each its own thread. There a Session reads frames, queues the streams the
// client opens and answers them one after another, still handling incoming frames while a reply
// waits for flow-control window. Connections share the scripted reply, copied under a mutex for
// each stream. The destructor shuts the sockets down first and joins the threads next, and closes
// descriptors only after that.
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum Type : std::uint8_t {
    kData = 0,
    kHeaders = 1,
    kRstStream = 3,
    kSettings = 4,
    kPing = 6,
    kGoaway = 7,
    kWindowUpdate = 8,
    kContinuation = 9
};
// Bit 0x1 is shared: it means ACK on SETTINGS and PING, and END_STREAM on DATA and HEADERS.
enum Flag : std::uint8_t { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4 };

struct Frame {
    std::uint8_t type = 0, flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
};

std::uint32_t be32(const char* p)
{
    // The cast to uint8_t comes before widening because char may be signed: a byte of 0xff would
    // otherwise sign-extend over the other bytes.
    return std::uint32_t(std::uint8_t(p[0])) << 24 | std::uint32_t(std::uint8_t(p[1])) << 16 |
           std::uint32_t(std::uint8_t(p[2])) << 8 | std::uint32_t(std::uint8_t(p[3]));
}

void putBe32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xff);
}

// An HPACK integer with an `n`-bit prefix whose high bits are `high`.
void putInteger(std::string& out, std::uint8_t high, int n, std::size_t v)
{
    const std::size_t max = (std::size_t(1) << n) - 1;
    if (v < max) {
        out += char(high | v);
        return;
    }
    // A value of max or more fills the prefix with ones and continues in groups of seven bits,
    // lowest first. With n = 7, 300 gives 0x7f, then 173 is left: 0xad, 0x01. A value of exactly
    // 127 still needs the closing byte, 0x7f 0x00.
    out += char(high | max);
    v -= max;
    while (v >= 128) {
        out += char(0x80 | (v & 0x7f));
        v >>= 7;
    }
    out += char(v);
}

void putString(std::string& out, std::string_view s)
{
    putInteger(out, 0, 7, s.size()); // no Huffman coding
    out += s;
}

// Every field a literal that is not indexed, so no table is kept: ":status"
// by its static index (8), the rest by name.
std::string headerBlock(const Http2Reply& r)
{
    std::string block;
    // Index 8 is below the 4-bit limit of 15, so this is the single byte 0x08. Only the entry's
    // name is used, so any status can follow as a string.
    putInteger(block, 0x00, 4, 8);
    putString(block, std::to_string(r.status));
    for (const auto& [name, value] : r.headers) {
        // Name index 0 says that the name itself follows as a string.
        block += '\0';
        putString(block, name);
        putString(block, value);
    }
    return block;
}

// One connection's side of the protocol.
class Session {
public:
    Session(SSL* ssl, std::function<Http2Reply()> reply) : ssl_(ssl), reply_(std::move(reply)) {}

    void run()
    {
        std::string preface(kPreface.size(), '\0');
        if (!readExact(preface.data(), preface.size()) || preface != kPreface)
            return;
        // The server's SETTINGS must be the first frame it sends; an empty one leaves the
        // protocol's defaults in force.
        if (!send(kSettings, 0, 0, {}))
            return;
        for (;;) {
            // The queue is emptied before the next blocking read, or a stream already opened would
            // wait for the client to send something more. It is checked again after each answer,
            // since answer() can queue further streams while it waits for window.
            while (!opened_.empty()) {
                const std::uint32_t stream = opened_.front();
                opened_.pop_front();
                if (!answer(stream))
                    return;
            }
            Frame f;
            if (!readFrame(f) || !handle(f))
                return;
        }
    }

private:
    bool readExact(char* p, std::size_t n)
    {
        // SSL_read may return less than was asked for. With n = 0 it is not called at all, so a
        // frame with an empty payload succeeds.
        while (n > 0) {
            const int r = SSL_read(ssl_, p, int(std::min<std::size_t>(n, INT_MAX)));
            if (r <= 0)
                return false;
            p += r;
            n -= std::size_t(r);
        }
        return true;
    }

    bool writeAll(std::string_view s)
    {
        while (!s.empty()) {
            const int r = SSL_write(ssl_, s.data(), int(std::min<std::size_t>(s.size(), INT_MAX)));
            if (r <= 0)
                return false;
            s.remove_prefix(std::size_t(r));
        }
        return true;
    }

    bool readFrame(Frame& f)
    {
        char head[9];
        if (!readExact(head, sizeof head))
            return false;
        // The length is 24 bits, big-endian, and does not count the 9-byte head.
        const std::size_t length =
            std::size_t(std::uint8_t(head[0])) << 16 | std::size_t(std::uint8_t(head[1])) << 8 | std::uint8_t(head[2]);
        f.type = std::uint8_t(head[3]);
        f.flags = std::uint8_t(head[4]);
        // The top bit is reserved and must be ignored on receipt.
        f.stream = be32(head + 5) & 0x7fffffff;
        f.payload.assign(length, '\0');
        return readExact(f.payload.data(), length);
    }

    bool send(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload)
    {
        // Only the low 24 bits of the size reach the header, so a payload has to stay below 16
        // MiB. Head and payload go out in one write.
        std::string frame;
        frame += char((payload.size() >> 16) & 0xff);
        frame += char((payload.size() >> 8) & 0xff);
        frame += char(payload.size() & 0xff);
        frame += char(type);
        frame += char(flags);
        putBe32(frame, stream);
        frame += payload;
        return writeAll(frame);
    }

    // A frame from the client; false when the connection is to end.
    bool handle(const Frame& f)
    {
        switch (f.type) {
        case kSettings:
            if (f.flags & kAck)
                return true;
            // Each setting is a 2-byte id and a 4-byte value; a shorter remainder at the end is
            // ignored.
            for (std::size_t i = 0; i + 6 <= f.payload.size(); i += 6) {
                const unsigned id = unsigned(std::uint8_t(f.payload[i])) << 8 | std::uint8_t(f.payload[i + 1]);
                const std::uint32_t value = be32(f.payload.data() + i + 2);
                if (id == 4) { // INITIAL_WINDOW_SIZE moves every open stream's window by the change
                    // A window can go negative here. If 65535 bytes were sent and the initial size
                    // drops from 65535 to 16384, the window goes from 0 to -49151, and the stream
                    // waits until updates lift it above zero. The old initial size is needed for
                    // the difference, so it is replaced only after the loop. The connection's
                    // window is not affected.
                    for (auto& [stream, window] : windows_)
                        window += std::int64_t(value) - initialWindow_;
                    initialWindow_ = value;
                } else if (id == 5) {
                    maxFrame_ = value;
                }
            }
            return send(kSettings, kAck, 0, {});
        case kWindowUpdate:
            if (f.payload.size() == 4) {
                const std::uint32_t more = be32(f.payload.data()) & 0x7fffffff;
                // Stream 0 stands for the whole connection. An update for a stream already
                // answered finds no entry and is dropped, which is normal for one that was still
                // on its way.
                if (f.stream == 0)
                    connectionWindow_ += more;
                else if (auto it = windows_.find(f.stream); it != windows_.end())
                    it->second += more;
            }
            return true;
        case kPing: return (f.flags & kAck) || send(kPing, kAck, 0, f.payload);
        case kHeaders: {
            // The request's block is read to its end and not decoded.
            Frame next = f;
            // CONTINUATION frames must follow directly, so another type in between ends the
            // connection.
            while (!(next.flags & kEndHeaders))
                if (!readFrame(next) || next.type != kContinuation)
                    return false;
            // The stream starts with the initial size in force now; later SETTINGS adjust it
            // through windows_.
            windows_.emplace(f.stream, initialWindow_);
            opened_.push_back(f.stream);
            return true;
        }
        case kGoaway: return false;
        default: return true; // PRIORITY, RST_STREAM and the rest change nothing here
        }
    }

    // The scripted reply on `stream`; false when the connection is gone.
    bool answer(std::uint32_t stream)
    {
        // Taken once, so a reply scripted meanwhile does not change this stream halfway.
        const Http2Reply r = reply_();
        const std::string block = headerBlock(r);
        // With a 10-byte body, resetAfter = 4 sends 4 bytes and resetAfter = 50 sends all 10; both
        // then end in RST_STREAM and never carry END_STREAM.
        const std::size_t sent = r.resetAfter ? std::min(*r.resetAfter, r.body.size()) : r.body.size();
        const bool bodyless = sent == 0 && !r.resetAfter;
        // The block in frames of the size the client takes: HEADERS, then CONTINUATIONs.
        for (std::size_t at = 0; at < block.size();) {
            const std::size_t n = std::min<std::size_t>(block.size() - at, maxFrame_);
            const bool last = at + n == block.size();
            // END_STREAM belongs on the HEADERS frame even when CONTINUATIONs follow it, while
            // END_HEADERS goes on the last frame of the block.
            const std::uint8_t flags = std::uint8_t((last ? kEndHeaders : 0) | (at == 0 && bodyless ? kEndStream : 0));
            if (!send(at == 0 ? kHeaders : kContinuation, flags, stream, std::string_view(block).substr(at, n)))
                return false;
            at += n;
        }
        for (std::size_t at = 0; at < sent;) {
            if (!waitForWindow(stream))
                return false;
            std::int64_t& window = windows_[stream];
            // Both windows are above zero after waitForWindow, so the casts lose nothing. With the
            // default limits, a 100000-byte body goes out as three frames of 16384 and one of
            // 16383, which uses up 65535; the rest waits for updates to both the stream and the
            // connection.
            const std::size_t n =
                std::min({sent - at, std::size_t(maxFrame_), std::size_t(window), std::size_t(connectionWindow_)});
            const bool last = at + n == sent && !r.resetAfter;
            if (!send(kData, last ? kEndStream : 0, stream, std::string_view(r.body).substr(at, n)))
                return false;
            window -= std::int64_t(n);
            connectionWindow_ -= std::int64_t(n);
            at += n;
        }
        if (r.resetAfter) {
            std::string code;
            putBe32(code, r.resetCode);
            if (!send(kRstStream, 0, stream, code))
                return false;
        }
        // From here on, updates for this stream are ignored and SETTINGS no longer touch its
        // window.
        windows_.erase(stream);
        return true;
    }

    // Reads the client's frames until `stream` may send a byte.
    bool waitForWindow(std::uint32_t stream)
    {
        // handle() may queue new streams meanwhile; they are answered after this one.
        while (windows_[stream] <= 0 || connectionWindow_ <= 0) {
            Frame f;
            if (!readFrame(f) || !handle(f))
                return false;
        }
        return true;
    }

    SSL* ssl_;
    std::function<Http2Reply()> reply_;
    std::int64_t initialWindow_ = 65535;
    // Shared by all streams of the connection; only DATA payload is charged to it.
    std::int64_t connectionWindow_ = 65535;
    std::uint32_t maxFrame_ = 16384;
    std::map<std::uint32_t, std::int64_t> windows_;
    std::deque<std::uint32_t> opened_;
};

int selectH2(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in, unsigned inLen, void*)
{
    // The client's list is a length byte before each name, so "http/1.1" in front moves i from 0
    // to 9. The length check comes before memcmp to keep it within the list.
    for (unsigned i = 0; i < inLen; i += 1u + in[i]) {
        if (in[i] == 2 && i + 3 <= inLen && std::memcmp(in + i + 1, "h2", 2) == 0) {
            *out = in + i + 1;
            *outLen = 2;
            return SSL_TLSEXT_ERR_OK;
        }
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL; // this server has no HTTP/1 to fall back to
}

} // namespace

struct Http2Server::Impl {
    int listenFd = -1;
    std::uint16_t port = 0;
    SSL_CTX* ctx = nullptr;
    // Atomic because acceptLoop also reads it without holding mu.
    std::atomic<bool> stopping{false};

    mutable std::mutex mu;
    Http2Reply reply;
    struct Connection {
        int fd;
        std::thread thread;
    };
    std::vector<Connection> connections; // guarded by mu; closed by the destructor
    std::thread acceptThread;

    Http2Reply current() const
    {
        std::lock_guard lock(mu);
        return reply;
    }

    void serve(int fd)
    {
        SSL* ssl = SSL_new(ctx);
        if (!ssl)
            return;
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1)
            Session(ssl, [this] { return current(); }).run();
        ERR_clear_error();
        // SSL_free leaves the descriptor open, as SSL_set_fd does not hand over its ownership. The
        // destructor closes it after joining this thread, so its shutdown() cannot hit a number
        // reused for something else.
        SSL_free(ssl);
        ::shutdown(fd, SHUT_RDWR);
    }

    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR && !stopping)
                    continue;
                return; // shut down
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Held from the check to the push_back: either the destructor finds this connection in
            // the list and shuts it down, or this thread sees stopping and closes it.
            std::lock_guard lock(mu);
            if (stopping) {
                ::close(fd);
                return;
            }
            connections.push_back({fd, std::thread([this, fd] { serve(fd); })});
        }
    }
};

Http2Server::Http2Server(Http2Reply reply) : impl_(std::make_unique<Impl>())
{
    static std::once_flag once; // a write to a client that went away fails instead
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    Impl& d = *impl_;
    d.reply = std::move(reply);
    const TestPki& pki = testPki();
    d.ctx = SSL_CTX_new(TLS_server_method());
    if (!d.ctx || SSL_CTX_use_certificate(d.ctx, pki.serverCert) != 1 ||
        SSL_CTX_use_PrivateKey(d.ctx, pki.serverKey) != 1) {
        // The destructor does not run when the constructor throws, so each failure path frees what
        // it holds.
        if (d.ctx)
            SSL_CTX_free(d.ctx);
        throw std::runtime_error("Http2Server: TLS context setup failed");
    }
    SSL_CTX_set_min_proto_version(d.ctx, TLS1_2_VERSION);
    SSL_CTX_set_alpn_select_cb(d.ctx, &selectH2, nullptr);

    d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (d.listenFd < 0 || ::bind(d.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d.listenFd, 16) != 0 || ::getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, since close() may overwrite errno.
        const std::string why = std::strerror(errno);
        if (d.listenFd >= 0)
            ::close(d.listenFd);
        SSL_CTX_free(d.ctx);
        throw std::runtime_error("Http2Server: cannot listen: " + why);
    }
    d.port = ntohs(addr.sin_port);
    // Started last, once everything acceptLoop uses is set.
    d.acceptThread = std::thread([&d] { d.acceptLoop(); });
}

Http2Server::~Http2Server()
{
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        d.stopping = true;
        // A blocked accept, read or write returns once its socket is shut down.
        ::shutdown(d.listenFd, SHUT_RDWR);
        for (const auto& c : d.connections)
            ::shutdown(c.fd, SHUT_RDWR);
    }
    // Joined without mu, which acceptLoop and the connection threads take themselves; holding it
    // here could deadlock. Once this thread has ended the list no longer grows, so the loop below
    // needs no lock.
    d.acceptThread.join();
    for (auto& c : d.connections) {
        c.thread.join();
        ::close(c.fd);
    }
    ::close(d.listenFd);
    SSL_CTX_free(d.ctx);
}

void Http2Server::reply(Http2Reply reply)
{
    // A stream takes its copy when its turn comes, so one that is queued but not yet being
    // answered gets the new reply too.
    std::lock_guard lock(impl_->mu);
    impl_->reply = std::move(reply);
}

std::string Http2Server::url(std::string_view path) const
{
    std::string u = "https://127.0.0.1:" + std::to_string(impl_->port);
    // An empty path also gets the slash.
    if (!path.starts_with("/"))
        u += '/';
    return u.append(path);
}

} // namespace dl::test
