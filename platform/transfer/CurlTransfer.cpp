// The transfer component on libcurl's multi interface. A worker thread of the
// transfer drives the sockets; the host's thread pulls the body out of a bounded
// buffer, so the network is read only as fast as the host consumes. The worker
// never calls host code: it only fills the buffer and, when the host's thread
// waits and there is work worth waking it for, makes an eventfd readable that
// the host's message pump watches.
#include "platform/transfer/ByteRing.h"
#include "platform/transfer/HeaderAssembly.h"
#include "platform/transfer/ReplyHeaders.h"
#include "platform/transfer/Transfer.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/MessagePump.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace dl {

namespace {

using namespace transfer_detail;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kPumpInterval = milliseconds(50); // longest gap between pumps while reading
// A host's thread waiting for body bytes is woken once a good part of the
// buffer is gathered, or, with its chunk complete, once this has passed: on
// a paced link one wake-up per packet costs more than the packet.
constexpr auto kGatherDeadline = milliseconds(40);
// The worker sleeps until a socket, libcurl's own timer or the nearest of our
// deadlines; with nothing to wait for, this long.
constexpr auto kIdlePoll = std::chrono::hours(1);
// A clock the settings inject can jump at any moment: looked at this often.
constexpr auto kInjectedClockPoll = milliseconds(50);

// The pump's interval needs no finer clock than the kernel's tick, and this
// one is read without a system call or a fine timer read, after every chunk.
Clock::time_point coarseNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                         std::chrono::nanoseconds(ts.tv_nsec)));
}

void startCurl()
{
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK)
        throw TransferError("The network library could not be started", TransferError::Kind::Other);
}

// Our wording for libcurl's results; libcurl's own detail text follows it.
const char* describe(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return "Unsupported address (only http and https can be downloaded)";
    case CURLE_URL_MALFORMAT: return "The address is not valid";
    case CURLE_COULDNT_RESOLVE_PROXY: return "The proxy server's name could not be resolved";
    case CURLE_COULDNT_RESOLVE_HOST: return "The server's name could not be resolved";
    case CURLE_COULDNT_CONNECT: return "Could not connect to the server";
    case CURLE_WEIRD_SERVER_REPLY: return "The server's reply is not valid HTTP";
    case CURLE_REMOTE_ACCESS_DENIED: return "The server denied access";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "HTTP/2 framing error";
    case CURLE_PARTIAL_FILE: return "The connection closed before the whole body arrived";
    case CURLE_WRITE_ERROR: return "The received data could not be stored";
    case CURLE_READ_ERROR: return "The request could not be sent";
    case CURLE_OUT_OF_MEMORY: return "Out of memory";
    case CURLE_OPERATION_TIMEDOUT: return "The server did not answer in time";
    case CURLE_RANGE_ERROR: return "The server did not accept the requested range";
    case CURLE_SSL_CONNECT_ERROR: return "The secure connection could not be established";
    case CURLE_TOO_MANY_REDIRECTS: return "Too many redirects";
    case CURLE_GOT_NOTHING: return "The server closed the connection without replying";
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: return "The TLS engine could not be used";
    case CURLE_SEND_ERROR: return "Sending the request failed";
    case CURLE_RECV_ERROR: return "Receiving the reply failed";
    case CURLE_SSL_CERTPROBLEM: return "The local client certificate could not be used";
    case CURLE_SSL_CIPHER: return "No common TLS cipher with the server";
    case CURLE_PEER_FAILED_VERIFICATION: return "The server's certificate is not trusted";
    case CURLE_BAD_CONTENT_ENCODING: return "The reply's content encoding is not supported";
    case CURLE_FILESIZE_EXCEEDED: return "The file is too large";
    case CURLE_SSL_CACERT_BADFILE: return "The CA certificate file could not be read";
    case CURLE_SSL_SHUTDOWN_FAILED: return "The secure connection did not close cleanly";
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return "The server's certificate was rejected";
    case CURLE_AGAIN: return "The connection is not ready";
    case CURLE_PROXY: return "The proxy server refused the connection";
    default: return "The transfer failed";
    }
}

// libcurl reports a reply without a status line as an unsupported protocol.
CURLcode effectiveCode(CURLcode code, const char* detail)
{
    if (code == CURLE_UNSUPPORTED_PROTOCOL && detail &&
        std::string_view(detail).find("HTTP/0.9") != std::string_view::npos)
        return CURLE_WEIRD_SERVER_REPLY;
    return code;
}

// `redirected`: the failure came after following a redirect, so an address
// libcurl refuses is one the server named.
TransferError::Kind kindOf(CURLcode code, const char* detail, bool redirected = false)
{
    using K = TransferError::Kind;
    code = effectiveCode(code, detail);
    const std::string_view d = detail ? detail : "";
    switch (code) {
    case CURLE_RECV_ERROR:
        // Also a reply libcurl cannot parse (a chunk size, headers too large),
        // which is the server's doing, not the network's.
        return d.empty() || d.starts_with("Recv failure") || d.find("errno") != std::string_view::npos ||
                       d.find("SSL_read") != std::string_view::npos
                   ? K::Network
                   : K::Reply;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return redirected ? K::Reply : K::Other;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_AGAIN:
    case CURLE_PROXY: return K::Network;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return K::Tls;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_RANGE_ERROR:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING: return K::Reply;
    default: return K::Other;
    }
}

std::string failureText(CURLcode code, const char* detail)
{
    code = effectiveCode(code, detail);
    std::string text = describe(code);
    if (detail && *detail) {
        std::string_view d = detail;
        while (!d.empty() && (d.back() == '\n' || d.back() == '\r'))
            d.remove_suffix(1);
        text += ": ";
        text += d;
    } else {
        text += " (";
        text += curl_easy_strerror(code);
        text += ")";
    }
    return text;
}

// On a cache line of its own: the host's thread updates its read position
// after every chunk, and the worker takes this lock for every piece it gets;
// sharing a line would make each of them wait for the other's cache.
struct alignas(64) Shared {
    std::mutex mutex;
    int wakeFd = -1; // eventfd: readable when the host's thread has work
    std::function<Clock::time_point()> clock; // what the timeouts are measured on

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }
    void wakeHost() const noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
};

// What the host's thread sleeps for, if it does.
enum class HostWait { None, Reply, Body };

// "60 seconds", or "250 ms" for a timeout that is no whole number of seconds.
std::string timeoutText(std::chrono::milliseconds t)
{
    return t.count() % 1000 == 0 ? std::to_string(t.count() / 1000) + " seconds" : std::to_string(t.count()) + " ms";
}

// One request, from execute() until its reply is dropped. The easy handle is
// touched by the worker only once the request was handed over; every field
// below `shared` is guarded by shared->mutex.
struct Request {
    CURL* easy = nullptr;
    curl_slist* headerLines = nullptr;
    std::string url;
    char errorText[CURL_ERROR_SIZE] = {};
    bool headOnly = false;
    bool secure = false; // asked for over https: a redirect may not leave it
    std::size_t bufferLimit = 0;
    std::chrono::milliseconds stallTimeout{60000};
    std::chrono::milliseconds headerTimeout{60000};
    bool inMulti = false; // worker only

    Shared* shared = nullptr;

    HeaderAssembly headers; // the reply's header lines until they are final
    bool headersFinal = false;
    std::string finalHeader;
    int finalStatus = 0;
    std::string effectiveUrl; // where the final reply came from, after a redirect
    // The end of the range a 206 names: bytes past it belong to no body.
    std::optional<std::uint64_t> bodyLimit;

    // Body bytes not yet handed out; only the worker writes them.
    ByteRing ring;
    std::uint64_t received = 0;
    bool paused = false; // our write callback paused the transfer
    bool unpauseWanted = false; // the host drained the buffer; the worker resumes

    Clock::time_point headerDeadline;
    Clock::time_point lastByte; // time of the last body byte, or of headers / resuming
    HostWait hostWait = HostWait::None;
    bool hostWoken = false; // this wait was signalled already
    std::size_t hostNeeds = 0; // body bytes that complete the host's chunk
    Clock::time_point hostWaitSince; // on Clock::now(), never an injected clock
    bool done = false;
    std::string error; // set with done when the request failed
    TransferError::Kind errorKind = TransferError::Kind::Other;
    bool cancelled = false;

    ~Request()
    {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headerLines);
    }

    void makeFinal(std::string headerBlock, int status)
    {
        finalHeader = std::move(headerBlock);
        // libcurl's own reading of the status, whatever the protocol's form of it.
        long code = 0;
        if (easy && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code >= 100 && code <= 999)
            status = static_cast<int>(code);
        finalStatus = status;
        headersFinal = true;
        if (status == 206)
            if (auto range = headerValue(finalHeader, "Content-Range"))
                bodyLimit = contentRangeLength(*range);
        char* effective = nullptr;
        if (headers.followed() && easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective)
            effectiveUrl = effective;
        lastByte = shared->now();
        settled();
    }

    // With the lock held: the reply's headers are in, the body ended or the
    // request failed, which ends whatever wait the host's thread is in.
    void settled() noexcept
    {
        if (hostWait != HostWait::None && !hostWoken) {
            hostWoken = true;
            shared->wakeHost();
        }
    }

    // The bytes a waiting host needs for its chunk, and the several chunks'
    // worth that wake it before the gathering deadline; both within half the
    // buffer, which fills before the transfer pauses.
    std::size_t oneChunk() const { return std::min(hostNeeds, std::max<std::size_t>(bufferLimit / 2, 1)); }
    std::size_t severalChunks() const
    {
        return std::min(std::max(hostNeeds, bufferLimit / 4), std::max<std::size_t>(bufferLimit / 2, 1));
    }

    // With the lock held: whether the host's thread, waiting for body bytes,
    // has work worth waking for. `now` is on Clock.
    bool bodyWorthWaking(Clock::time_point now) const
    {
        if (hostWait != HostWait::Body || hostWoken)
            return false;
        if (done || paused)
            return true;
        const std::size_t have = ring.buffered();
        return have >= severalChunks() || (have >= oneChunk() && now - hostWaitSince >= kGatherDeadline);
    }

    void fail(std::string text, TransferError::Kind kind = TransferError::Kind::Other)
    {
        if (done)
            return;
        done = true;
        error = std::move(text);
        errorKind = kind;
        settled();
    }

    // Checks a reply that libcurl considers complete against what its headers
    // announced: libcurl does not compare a 206 with the Content-Range it names.
    void finish()
    {
        if (done)
            return;
        if (!headersFinal) {
            if (headers.status() >= 200)
                makeFinal(headers.takeBlock(), headers.status());
            else
                return fail("The server sent no reply", TransferError::Kind::Network);
        }
        if (!headOnly && finalStatus != 204 && finalStatus != 304) {
            std::optional<std::uint64_t> expected;
            if (finalStatus == 206)
                if (auto range = headerValue(finalHeader, "Content-Range"))
                    expected = contentRangeLength(*range);
            if (!expected) {
                auto coding = headerValue(finalHeader, "Transfer-Encoding");
                bool chunked = coding && coding->find("hunked") != std::string::npos;
                if (auto length = headerValue(finalHeader, "Content-Length"); length && !chunked)
                    expected = parseUnsigned(*length);
            }
            if (expected && received != *expected)
                return fail((received < *expected ? "The connection closed before the whole body arrived: "
                                                  : "The body is longer than its headers announced: ") +
                                std::to_string(received) + " of " + std::to_string(*expected) + " bytes",
                            received < *expected ? TransferError::Kind::Network : TransferError::Kind::Reply);
        }
        done = true;
        settled();
    }
};

// Called with the request's mutex held.
std::string failureText(const Request& r, CURLcode code)
{
    if (code == CURLE_UNSUPPORTED_PROTOCOL && r.secure && r.headers.followed() &&
        startsWithIgnoreCase(r.headers.location(), "http:"))
        return "The secure address redirects to plain http (" + withoutUserInfo(r.headers.location()) +
               "); an https download is not continued without encryption";
    // libcurl reads header lines into a bounded buffer and calls a longer one
    // a shortage of memory.
    if (code == CURLE_OUT_OF_MEMORY && !r.headersFinal)
        return "The reply's header is too large";
    return failureText(code, r.errorText);
}

TransferError::Kind kindOf(const Request& r, CURLcode code)
{
    // The two replies failureText names itself are the server's doing.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && r.secure && r.headers.followed() &&
        startsWithIgnoreCase(r.headers.location(), "http:"))
        return TransferError::Kind::Reply;
    if (code == CURLE_OUT_OF_MEMORY && !r.headersFinal)
        return TransferError::Kind::Reply;
    return kindOf(code, r.errorText, r.headers.followed());
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* r = static_cast<Request*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);

    std::lock_guard lock(r->shared->mutex);
    if (r->cancelled)
        return 0;
    if (r->headersFinal)
        return length; // trailers of a chunked body; the header text is settled
    if (r->headers.addLine(line))
        r->makeFinal(r->headers.takeBlock(), r->headers.status());
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* r = static_cast<Request*>(user);
    std::size_t length = size * count;
    std::unique_lock lock(r->shared->mutex);
    if (r->cancelled)
        return 0; // aborts the transfer
    if (!r->headersFinal && r->headers.status() >= 200)
        r->makeFinal(r->headers.takeBlock(), r->headers.status());
    if (length == 0)
        return 0;
    const std::size_t whole = length;
    if (r->bodyLimit) {
        if (r->received >= *r->bodyLimit)
            return whole; // dropped: the body is complete
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, *r->bodyLimit - r->received));
    }
    if (r->ring.buffered() > 0 && r->ring.buffered() + length > r->bufferLimit) {
        // libcurl keeps this data and stops reading until we resume it.
        r->paused = true;
        if (r->bodyWorthWaking(Clock::now())) {
            r->hostWoken = true;
            lock.unlock();
            r->shared->wakeHost();
        }
        return CURL_WRITEFUNC_PAUSE;
    }
    // Grows once per request, or for one piece larger than the whole buffer.
    const ByteRing::Room room = r->ring.reserve(length, r->bufferLimit);
    // Copied without the lock, which the host's thread would otherwise wait
    // for: it reads only buffered bytes and lets them go only from the front,
    // so the room stays where it is, and only this thread writes past the
    // buffered bytes or grows the ring.
    lock.unlock();
    std::memcpy(room.first.data(), data, room.first.size());
    if (!room.second.empty())
        std::memcpy(room.second.data(), data + room.first.size(), room.second.size());
    lock.lock();
    r->ring.commit(length);
    r->received += length;
    const Clock::time_point now = Clock::now();
    r->lastByte = r->shared->clock ? r->shared->now() : now;
    if (r->bodyLimit && r->received == *r->bodyLimit)
        r->done = true; // the range's last byte: whatever follows is not written
    const bool wake = r->bodyWorthWaking(now);
    if (wake)
        r->hostWoken = true;
    lock.unlock();
    if (wake)
        r->shared->wakeHost();
    return whole;
}

std::vector<std::string> requestLines(std::u16string_view headers)
{
    std::vector<std::string> lines;
    std::string text = toLatin1(headers);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty())
            continue;
        // libcurl drops a header given as "Name:"; "Name;" sends it with no value.
        if (line.back() == ':')
            line.back() = ';';
        lines.push_back(std::move(line));
    }
    return lines;
}

class CurlTransfer final : public Transfer {
public:
    CurlTransfer(MessagePump& pump, TransferSettings settings)
        : pump_(pump), settings_(std::move(settings)), lastPump_(coarseNow())
    {
        shared_.clock = settings_.clock;
        startCurl();
        shared_.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (shared_.wakeFd < 0)
            throw TransferError("The transfer's wake-up descriptor could not be made", TransferError::Kind::Other);
        multi_ = curl_multi_init();
        if (!multi_) {
            ::close(shared_.wakeFd);
            throw TransferError("The network library could not be started", TransferError::Kind::Other);
        }
        try {
            worker_ = std::thread([this] { run(); });
        } catch (...) {
            curl_multi_cleanup(multi_);
            ::close(shared_.wakeFd);
            throw;
        }
    }

    ~CurlTransfer() override
    {
        cancel();
        {
            std::lock_guard lock(shared_.mutex);
            quit_ = true;
        }
        curl_multi_wakeup(multi_);
        worker_.join();
        curl_multi_cleanup(multi_);
        ::close(shared_.wakeFd);
    }

    void setUrl(std::u16string url) override { url_ = std::move(url); }
    std::u16string url() const override { return url_; }

    void execute(std::u16string_view operation, std::u16string_view headers) override
    {
        cancel();
        auto r = std::make_shared<Request>();
        r->shared = &shared_;
        r->bufferLimit = std::max<std::size_t>(settings_.bufferBytes, 1);
        r->stallTimeout = std::max(settings_.stallTimeout, std::chrono::milliseconds(1));
        r->url = toUtf8(url_);
        r->headerTimeout = std::max(settings_.headerTimeout, std::chrono::milliseconds(1));
        r->headerDeadline = shared_.now() + r->headerTimeout;
        current_ = r;
        if (r->url.find_first_not_of(" \t\r\n") == std::string::npos) {
            r->fail("No address is set");
            return;
        }
        r->easy = curl_easy_init();
        if (!r->easy) {
            r->fail("The request could not be created");
            return;
        }
        for (const std::string& line : requestLines(headers)) {
            curl_slist* grown = curl_slist_append(r->headerLines, line.c_str());
            if (!grown) {
                r->fail("Out of memory");
                return;
            }
            r->headerLines = grown;
        }
        CURL* e = r->easy;
        curl_easy_setopt(e, CURLOPT_URL, r->url.c_str());
        // Without this restriction file: and friends would be fetched: refuse to go on.
        // An https address is never followed to plain http, where anyone on the
        // way could read or change the bytes.
        r->secure = startsWithIgnoreCase(r->url, "https:");
        if (curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, r->secure ? "https" : "http,https") != CURLE_OK) {
            r->fail("The network library cannot be limited to http and https");
            return;
        }
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::max(settings_.maxRedirects, 0)));
        // HTTP/2 where the server offers it in the TLS handshake, as browsers
        // do; plain http stays HTTP/1.1 (no upgrade round trip).
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, "Downloader/" DL_VERSION);
        // Larger reads than libcurl's 16 KiB: fewer system calls, callbacks and wake-ups.
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE,
                         static_cast<long>(std::clamp<std::size_t>(r->bufferLimit / 8, 16 * 1024, 512 * 1024)));
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.caFile.empty())
            curl_easy_setopt(e, CURLOPT_CAINFO, settings_.caFile.c_str());
        // A proxy's CONNECT reply would otherwise look like the server's final reply.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headerLines);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->errorText);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeaderLine);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
        curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
        std::string method = toLatin1(operation);
        if (method == "HEAD") {
            r->headOnly = true;
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (!method.empty() && method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        {
            std::lock_guard lock(shared_.mutex);
            starting_.push_back(r);
        }
        curl_multi_wakeup(multi_);
    }

    bool stillExecuting() override
    {
        if (!current_)
            return false;
        std::lock_guard lock(shared_.mutex);
        return !current_->headersFinal && !current_->done;
    }

    void waitForReply(int maxWaitMs) override
    {
        if (!current_)
            return;
        const std::shared_ptr<Request> r = current_;
        {
            std::lock_guard lock(shared_.mutex);
            if (r->headersFinal || r->done)
                return;
            r->hostWait = HostWait::Reply;
            r->hostWoken = false;
        }
        waitReadable(shared_.wakeFd, std::max(maxWaitMs, 0));
        takeWake();
        std::lock_guard lock(shared_.mutex);
        r->hostWait = HostWait::None;
    }

    std::u16string getHeader() override
    {
        if (!current_)
            return {};
        std::lock_guard lock(shared_.mutex);
        // Header bytes keep their values one to one (Latin-1), so nothing is lost.
        return current_->headersFinal ? fromLatin1(current_->finalHeader) : std::u16string();
    }

    std::u16string getHeader(std::u16string_view name) override
    {
        if (!current_)
            return {};
        std::lock_guard lock(shared_.mutex);
        if (!current_->headersFinal)
            return {};
        auto value = headerValue(current_->finalHeader, toLatin1(name));
        return value ? fromLatin1(*value) : std::u16string();
    }

    int statusCode() override
    {
        if (!current_)
            return 0;
        std::lock_guard lock(shared_.mutex);
        return current_->headersFinal ? current_->finalStatus : 0;
    }

    std::vector<std::uint8_t> getChunk(std::int32_t size) override
    {
        std::vector<std::uint8_t> out;
        readChunk(size, out);
        return out;
    }

    void readChunk(std::int32_t size, std::vector<std::uint8_t>& out) override
    {
        out.clear();
        if (!current_)
            throw TransferError("No request is open", TransferError::Kind::Other);
        if (size <= 0)
            throw TransferError("The chunk size must be positive", TransferError::Kind::Other);
        // Only a pump can cancel or replace the request, and pumpFor() notices.
        Request* const r = current_.get();
        const std::size_t wanted = static_cast<std::size_t>(size);
        out.reserve(std::min<std::size_t>(wanted, 4u << 20));
        interrupted_.store(false, std::memory_order_relaxed);

        // Interrupted: what is in goes out, up to the chunk's size, and the
        // read waits no more; the rest stays buffered.
        bool stopping = false;
        for (;;) {
            if (!stopping) {
                if (coarseNow() - lastPump_ >= kPumpInterval)
                    pumpFor(r);
                stopping = interrupted_.load(std::memory_order_relaxed) && interrupted_.exchange(false);
            }
            // Most chunks come out of the bytes lent earlier, without the lock.
            if (lentFrom_ == r && lentUsed_ < lentSize_) {
                const std::size_t n = std::min(lentSize_ - lentUsed_, wanted - out.size());
                out.insert(out.end(), lentData_ + lentUsed_, lentData_ + lentUsed_ + n);
                lentUsed_ += n;
                if (out.size() == wanted)
                    return;
            }
            bool wake = false;
            bool wait = false;
            {
                std::unique_lock lock(shared_.mutex);
                wake = handBack(*r);
                if (r->ring.buffered() > 0) {
                    lend(*r);
                } else if (r->done) {
                    if (!r->error.empty() && out.empty())
                        throw TransferError(r->error, r->errorKind);
                    // Bytes that did arrive go out first; the next call reports the failure.
                    if (wake) {
                        lock.unlock();
                        curl_multi_wakeup(multi_);
                    }
                    return;
                } else if (!stopping) {
                    // The worker says when there is enough to be worth waking for.
                    r->hostWait = HostWait::Body;
                    r->hostWoken = false;
                    r->hostNeeds = wanted - out.size();
                    r->hostWaitSince = Clock::now();
                    wait = true;
                }
            }
            if (wake)
                curl_multi_wakeup(multi_);
            if (wait)
                waitForBody(r);
            else if (stopping && lentFrom_ != r)
                return;
        }
    }

    std::span<const std::uint8_t> lendChunk(std::int32_t size, std::vector<std::uint8_t>& spare) override
    {
        if (!current_ || size <= 0) {
            readChunk(size, spare); // throws
            return spare;
        }
        Request* const r = current_.get();
        const std::size_t wanted = static_cast<std::size_t>(size);
        if (coarseNow() - lastPump_ >= kPumpInterval)
            pumpFor(r);
        // A view of the lent bytes: they leave the ring only at the next read,
        // which comes after the caller has written them.
        const auto view = [&]() -> std::optional<std::span<const std::uint8_t>> {
            if (lentFrom_ != r || lentSize_ - lentUsed_ < wanted)
                return std::nullopt;
            const std::span<const std::uint8_t> chunk(lentData_ + lentUsed_, wanted);
            lentUsed_ += wanted;
            prefetchAhead(wanted);
            return chunk;
        };
        if (auto chunk = view())
            return *chunk;
        bool wake = false;
        {
            // Lent anew from the first unread byte: a chunk that spanned the
            // end of the part lent before lies in one piece now, unless it
            // wraps at the ring's end.
            std::lock_guard lock(shared_.mutex);
            wake = handBack(*r);
            if (r->ring.buffered() > 0)
                lend(*r, wanted);
        }
        if (wake)
            curl_multi_wakeup(multi_);
        if (auto chunk = view())
            return *chunk;
        // Not all in yet, the body's end, a failure or the ring's end: copied.
        readChunk(size, spare);
        return spare;
    }

    // The lent bytes leave the ring at the next read: nothing to do here.
    void returnChunk() noexcept override {}

    void interruptRead() noexcept override
    {
        interrupted_ = true;
        shared_.wakeHost(); // a wait on another thread's behalf ends too
    }

    void checkBodyComplete() override
    {
        if (!current_)
            throw TransferError("No request is open", TransferError::Kind::Other);
        std::lock_guard lock(shared_.mutex);
        if (!current_->done)
            throw TransferError("The body has not ended", TransferError::Kind::Other);
        if (!current_->error.empty())
            throw TransferError(current_->error, current_->errorKind);
    }

    std::u16string effectiveUrl() override
    {
        if (!current_)
            return {};
        std::lock_guard lock(shared_.mutex);
        if (!current_->headersFinal)
            return {};
        return current_->effectiveUrl.empty() ? url_ : fromUtf8(current_->effectiveUrl);
    }

    std::string failure() override
    {
        if (!current_)
            return {};
        std::lock_guard lock(shared_.mutex);
        return current_->done ? current_->error : std::string();
    }

    TransferError::Kind failureKind() override
    {
        if (!current_)
            return TransferError::Kind::Other;
        std::lock_guard lock(shared_.mutex);
        return current_->errorKind;
    }

    void cancel() noexcept override
    {
        if (!current_)
            return;
        std::shared_ptr<Request> r = std::move(current_);
        current_.reset();
        dropLent();
        try {
            std::lock_guard lock(shared_.mutex);
            r->cancelled = true;
        } catch (...) {
            // Locking a healthy mutex does not fail; nothing sensible is left to do if it did.
        }
        curl_multi_wakeup(multi_);
    }

private:
    // The host's thread sleeps in its pump until the worker has work for it,
    // a message comes, or a handler cancels; `r` is the current request.
    void waitForBody(Request* r)
    {
        const std::shared_ptr<Request> ours = current_;
        pumpUntilReadable(pump_, shared_.wakeFd, -1);
        takeWake();
        lastPump_ = coarseNow();
        {
            std::lock_guard lock(shared_.mutex);
            r->hostWait = HostWait::None;
        }
        if (current_ != ours || current_.get() != r)
            throw TransferError("The request was cancelled", TransferError::Kind::Other);
    }

    // Makes the wake-up descriptor quiet again.
    void takeWake() noexcept
    {
        std::uint64_t n = 0;
        [[maybe_unused]] const ssize_t got = ::read(shared_.wakeFd, &n, sizeof n);
    }

    // `r` is the current request.
    void pumpFor(const Request* r)
    {
        // Held through the pump, so a request put in its place there cannot
        // take its address.
        const std::shared_ptr<Request> ours = current_;
        pump_.pumpMessages(0);
        lastPump_ = coarseNow();
        if (current_ != ours || current_.get() != r)
            throw TransferError("The request was cancelled", TransferError::Kind::Other);
    }

    // With the lock held: the bytes read out of the lent ones leave the ring.
    // True when that drained a paused transfer far enough for the worker to
    // resume it: the caller wakes the worker once the lock is released.
    bool handBack(Request& r)
    {
        if (lentFrom_ == &r && lentUsed_ > 0)
            r.ring.drop(lentUsed_);
        dropLent();
        if (r.paused && !r.unpauseWanted && r.ring.buffered() <= r.bufferLimit / 2) {
            r.unpauseWanted = true;
            return true;
        }
        return false;
    }

    // With the lock held and bytes buffered: lends the host's thread the next
    // ones that lie in one piece. They stay buffered, so the worker neither
    // writes over them nor grows the ring while they are lent (it grows it
    // only when empty). A part of the buffer at a time, so the worker goes on
    // filling the rest.
    void lend(Request& r, std::size_t atLeast = 1)
    {
        const auto piece = r.ring.front(std::max(r.bufferLimit / 8, atLeast));
        lentFrom_ = &r;
        lentData_ = piece.data();
        lentSize_ = piece.size();
        lentUsed_ = 0;
        prefetched_ = lentData_;
    }

    // The lent bytes were written by the worker a moment ago and sit in its
    // core's cache: asked for ahead of use, they arrive while the events of
    // the chunk in hand run, and the copy out of them does not stall.
    // About one chunk ahead: a small chunk's events take too little time to
    // hide one line's fetch, a large one's write would push out what came early.
    void prefetchAhead(std::size_t chunk) noexcept
    {
        const std::size_t ahead = std::clamp<std::size_t>(chunk, 4096, 65536);
        const std::uint8_t* const end = lentData_ + std::min(lentSize_, lentUsed_ + ahead);
        for (const std::uint8_t* p = std::max(prefetched_, lentData_ + lentUsed_); p < end; p += 64)
            __builtin_prefetch(p);
        prefetched_ = std::max(prefetched_, end);
    }

    void dropLent() noexcept
    {
        lentFrom_ = nullptr;
        lentData_ = nullptr;
        lentSize_ = lentUsed_ = 0;
        prefetched_ = nullptr;
    }

    // Worker thread: starts, resumes, times out and ends requests, and lets
    // libcurl move the data in between.
    void run()
    {
        std::vector<std::shared_ptr<Request>> active;
        for (;;) {
            std::vector<std::shared_ptr<Request>> starting, ending, resuming;
            bool quit;
            {
                std::lock_guard lock(shared_.mutex);
                quit = quit_;
                starting.swap(starting_);
                const auto now = shared_.now();
                for (auto& r : active) {
                    if (r->cancelled || r->done) {
                        ending.push_back(r);
                    } else if (r->unpauseWanted) {
                        // Time spent paused is the host's, not a stall of the network.
                        r->unpauseWanted = false;
                        r->paused = false;
                        r->lastByte = now;
                        resuming.push_back(r);
                    }
                }
            }
            if (quit) {
                for (auto& r : active)
                    end(*r);
                for (auto& r : starting)
                    end(*r);
                return;
            }
            for (auto& r : ending) {
                end(*r);
                std::erase(active, r);
            }
            for (auto& r : starting) {
                bool cancelled;
                {
                    std::lock_guard lock(shared_.mutex);
                    cancelled = r->cancelled;
                }
                if (cancelled) {
                    end(*r);
                    continue;
                }
                if (curl_multi_add_handle(multi_, r->easy) != CURLM_OK) {
                    std::lock_guard lock(shared_.mutex);
                    r->fail("The request could not be started");
                    continue;
                }
                r->inMulti = true;
                active.push_back(r);
            }
            for (auto& r : resuming) {
                // May call onBody right away, which may pause again.
                CURLcode rc = curl_easy_pause(r->easy, CURLPAUSE_CONT);
                if (rc != CURLE_OK) {
                    std::lock_guard lock(shared_.mutex);
                    r->fail(failureText(*r, rc), kindOf(*r, rc));
                }
            }

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                Request* done = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &done);
                const CURLcode result = msg->data.result;
                auto it = std::find_if(active.begin(), active.end(), [&](const auto& r) { return r.get() == done; });
                if (it == active.end())
                    continue;
                std::shared_ptr<Request> r = *it;
                {
                    std::lock_guard lock(shared_.mutex);
                    if (!r->cancelled) {
                        if (result != CURLE_OK)
                            r->fail(failureText(*r, result), kindOf(*r, result));
                        else
                            r->finish();
                    }
                }
                end(*r);
                active.erase(it);
            }
            // Timeouts are judged after libcurl has read what was waiting, so
            // bytes that arrived while the worker did not run are no stall.
            // The worker then sleeps until the nearest deadline at most.
            Clock::duration sleep = kIdlePoll;
            {
                std::lock_guard lock(shared_.mutex);
                const auto now = shared_.now();
                const auto real = Clock::now();
                const auto until = [&](Clock::duration d) { sleep = std::min(sleep, d); };
                for (auto& r : active) {
                    if (r->cancelled || r->done || r->unpauseWanted) {
                        until(Clock::duration::zero()); // ended or resumed at the next turn
                        continue;
                    }
                    if (!r->headersFinal) {
                        if (now >= r->headerDeadline)
                            r->fail("The server did not reply within " + timeoutText(r->headerTimeout),
                                    TransferError::Kind::Network);
                        else
                            until(r->headerDeadline - now);
                    } else if (!r->paused) {
                        if (now - r->lastByte >= r->stallTimeout)
                            r->fail("The server stopped sending data for " + timeoutText(r->stallTimeout),
                                    TransferError::Kind::Network);
                        else
                            until(r->lastByte + r->stallTimeout - now);
                    }
                    // A chunk is in and waits for the gathering deadline.
                    if (r->bodyWorthWaking(real)) {
                        r->hostWoken = true;
                        shared_.wakeHost();
                    } else if (r->hostWait == HostWait::Body && !r->hostWoken && r->ring.buffered() >= r->oneChunk()) {
                        until(r->hostWaitSince + kGatherDeadline - real);
                    }
                }
                if (quit_ || !starting_.empty())
                    until(Clock::duration::zero());
            }
            if (settings_.clock)
                sleep = std::min<Clock::duration>(sleep, kInjectedClockPoll);
            const auto ms = std::chrono::ceil<milliseconds>(std::max(sleep, Clock::duration::zero())).count();
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(ms), nullptr);
        }
    }

    // Takes the request's handle out of libcurl; the reply's data stays readable.
    void end(Request& r)
    {
        if (r.inMulti) {
            curl_multi_remove_handle(multi_, r.easy);
            r.inMulti = false;
        }
        if (r.easy) {
            curl_easy_cleanup(r.easy);
            r.easy = nullptr;
        }
    }

    MessagePump& pump_;
    const TransferSettings settings_;
    std::u16string url_;
    std::shared_ptr<Request> current_;
    Clock::time_point lastPump_; // on coarseNow()
    // Bytes of current_'s ring lent to the host's thread (see lend()).
    const Request* lentFrom_ = nullptr;
    const std::uint8_t* lentData_ = nullptr;
    std::size_t lentSize_ = 0, lentUsed_ = 0;
    const std::uint8_t* prefetched_ = nullptr; // lent bytes before this were asked for ahead
    std::atomic<bool> interrupted_{false}; // interruptRead() was called during a read

    Shared shared_;
    std::vector<std::shared_ptr<Request>> starting_; // guarded by shared_.mutex
    bool quit_ = false; // guarded by shared_.mutex
    CURLM* multi_ = nullptr;
    std::thread worker_;
};

} // namespace

std::unique_ptr<Transfer> makeCurlTransfer(MessagePump& pump, TransferSettings settings)
{
    return std::make_unique<CurlTransfer>(pump, std::move(settings));
}

std::string transferLibraryVersion()
{
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return std::string("libcurl/") + (v && v->version ? v->version : "?");
}

} // namespace dl
