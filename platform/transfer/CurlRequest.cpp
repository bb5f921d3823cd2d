// A request's easy handle, the callbacks libcurl hands its reply to, and the
// checks that settle the request.
#include "CurlRequest.h"

#include "platform/transfer/CurlErrors.h"
#include "platform/transfer/ReplyHeaders.h"
#include "downloader/Text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace dl::transfer_detail {

namespace {

int makeWakeFd()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        throw TransferError("The transfer's wake-up descriptor could not be made", TransferError::Kind::Other);
    return fd;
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

// The framing of the reply whose headers are in, by the protocol libcurl
// speaks. HTTP/2 is only ever negotiated in the TLS handshake here, so a
// plain connection is HTTP/1 whatever its status line names (libcurl reads
// its version from that line).
BodyFraming framingOf(CURL* easy, bool chunked)
{
    if (chunked)
        return BodyFraming::Chunked;
    long version = CURL_HTTP_VERSION_NONE;
    const char* scheme = nullptr;
    if (!easy || curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme)
        return BodyFraming::Unknown;
    const bool stream = version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3;
    return stream && equalsIgnoreCase(scheme, "https") ? BodyFraming::Stream : BodyFraming::Connection;
}

// libcurl drops a header given as "Name:"; "Name;" sends it with no value.
std::string sendable(std::string line)
{
    if (!line.empty() && line.back() == ':')
        line.back() = ';';
    return line;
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
        if (!line.empty())
            lines.push_back(sendable(std::move(line)));
    }
    return lines;
}

// The host part of `address`, as the cookie engine compares it (an IPv6
// address without its brackets); empty when it names none.
std::string hostOf(const std::string& address)
{
    CURLU* u = curl_url();
    if (!u)
        return {};
    std::string host;
    char* part = nullptr;
    if (curl_url_set(u, CURLUPART_URL, address.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part)
        host = part;
    curl_free(part);
    curl_url_cleanup(u);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

} // namespace

Shared::Shared(std::function<Clock::time_point()> c) : wakeFd(makeWakeFd()), clock(std::move(c)) {}

Shared::~Shared() { ::close(wakeFd); }

void Shared::wakeHost() const noexcept
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void Shared::takeWake() const noexcept
{
    std::uint64_t n = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd, &n, sizeof n);
}

Request::~Request()
{
    if (easy)
        curl_easy_cleanup(easy);
    curl_slist_free_all(headerLines);
}

void Request::prepare(const TransferSettings& defaults, const RequestSettings& settings, std::u16string_view operation,
                      std::u16string_view lines)
{
    if (url.find_first_not_of(" \t\r\n") == std::string::npos)
        return fail("No address is set");
    easy = curl_easy_init();
    if (!easy)
        return fail("The request could not be created");
    std::vector<std::string> all = requestLines(lines);
    for (const std::string& line : settings.headerLines)
        all.push_back(sendable(line));
    for (const std::string& line : all) {
        // The control checks the lines it is given; a line break would add a line of its own.
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail("A request header line holds a line break");
        curl_slist* grown = curl_slist_append(headerLines, line.c_str());
        if (!grown)
            return fail("Out of memory");
        headerLines = grown;
    }
    CURL* e = easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Without this restriction file: and friends would be fetched: refuse to go on.
    // An https address is never followed to plain http, where anyone on the
    // way could read or change the bytes.
    secure = startsWithIgnoreCase(url, "https:");
    if (curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") != CURLE_OK)
        return fail("The network library cannot be limited to http and https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::max(defaults.maxRedirects, 0)));
    // HTTP/2 where the server offers it in the TLS handshake, as browsers
    // do; plain http stays HTTP/1.1 (no upgrade round trip).
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT,
                     settings.userAgent.empty() ? "Downloader/" DL_VERSION : settings.userAgent.c_str());
    if (!settings.referrer.empty())
        curl_easy_setopt(e, CURLOPT_REFERER, settings.referrer.c_str());
    // Larger reads than libcurl's 16 KiB: fewer system calls, callbacks and wake-ups.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp<std::size_t>(bufferLimit / 8, 16 * 1024, 512 * 1024)));
    if (settings.rateLimit > 0 &&
        curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(settings.rateLimit)) != CURLE_OK)
        return fail("The network library cannot limit the rate");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string& ca = settings.caFile ? *settings.caFile : defaults.caFile; !ca.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    if (!takeCookies(settings) || !takeSignIn(settings))
        return;
    // A proxy's CONNECT reply would otherwise look like the server's final reply.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerLines);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    std::string method = toLatin1(operation);
    if (method == "HEAD") {
        headOnly = true;
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!method.empty() && method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

bool Request::takeCookies(const RequestSettings& settings)
{
    // The cookie engine stays off without them: a classic request sends
    // none and keeps none that a reply sets.
    if (settings.cookieFile.empty() && settings.cookies.empty())
        return true;
    if (!settings.cookieFile.empty() &&
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, settings.cookieFile.c_str()) != CURLE_OK) {
        fail("The network library cannot read a cookie file");
        return false;
    }
    if (settings.cookies.empty())
        return true;
    const std::string host = hostOf(url);
    if (host.empty()) {
        fail("The address names no host its cookies could be sent to");
        return false;
    }
    // Netscape lines for the host alone (no tail match), any path, for this
    // session; over https only for an https address.
    for (const auto& [name, value] : settings.cookies) {
        const std::string line = host + "\tFALSE\t/\t" + (secure ? "TRUE" : "FALSE") + "\t0\t" + name + "\t" + value;
        if (curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK) {
            fail("The network library cannot keep cookies");
            return false;
        }
    }
    return true;
}

bool Request::takeSignIn(const RequestSettings& settings)
{
    // Basic, as curl -u and wget --user send it with the first request.
    // libcurl keeps it to the address's own host and port after a redirect.
    // A user name without a password takes .netrc's where it is read.
    if (settings.netrc && settings.password.empty() && !settings.userName.empty())
        return takeNetrcUser(settings.userName);
    if (!settings.userName.empty() &&
        (curl_easy_setopt(easy, CURLOPT_USERNAME, settings.userName.c_str()) != CURLE_OK ||
         curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.password.c_str()) != CURLE_OK)) {
        fail("The network library cannot sign in");
        return false;
    }
    if (settings.netrc && curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL)) != CURLE_OK) {
        fail("The network library cannot read .netrc");
        return false;
    }
    return true;
}

bool Request::takeNetrcUser(const std::string& user)
{
    // libcurl looks a user up in .netrc only when the address names it: a
    // user name set beside the address would keep .netrc unread.
    CURLU* u = curl_url();
    char* named = nullptr;
    const bool made = u && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                      curl_url_set(u, CURLUPART_USER, user.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
                      curl_url_get(u, CURLUPART_URL, &named, 0) == CURLUE_OK && named &&
                      curl_easy_setopt(easy, CURLOPT_URL, named) == CURLE_OK &&
                      curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL)) == CURLE_OK;
    curl_free(named);
    curl_url_cleanup(u);
    if (!made)
        fail("The network library cannot look the user up in .netrc");
    return made;
}

ReplyState Request::replyState() const
{
    if (headersFinal)
        return {};
    if (done)
        return {false, TransferError(error, errorKind)};
    return {true, std::nullopt};
}

void Request::makeFinal(std::string headerBlock, int status)
{
    finalHeader = std::move(headerBlock);
    // libcurl's own reading of the status, whatever the protocol's form of it.
    long code = 0;
    if (easy && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code >= 100 && code <= 999)
        status = static_cast<int>(code);
    finalStatus = status;
    framing = framingOf(easy, headers.chunked());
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

void Request::settled() noexcept
{
    if (hostWait != HostWait::None && !hostWoken) {
        hostWoken = true;
        shared->wakeHost();
    }
}

std::size_t Request::oneChunk() const { return std::min(hostNeeds, std::max<std::size_t>(bufferLimit / 2, 1)); }

std::size_t Request::severalChunks() const
{
    return std::min(std::max(hostNeeds, bufferLimit / 4), std::max<std::size_t>(bufferLimit / 2, 1));
}

bool Request::bodyWorthWaking(Clock::time_point now) const
{
    if (hostWait != HostWait::Body || hostWoken)
        return false;
    if (done || paused)
        return true;
    const std::size_t have = ring.buffered();
    return have >= severalChunks() || (have >= oneChunk() && now - hostWaitSince >= kGatherDeadline);
}

void Request::fail(std::string text, TransferError::Kind kind)
{
    if (done)
        return;
    done = true;
    error = std::move(text);
    errorKind = kind;
    settled();
}

void Request::fail(CURLcode code)
{
    // Two replies are named here, not by the table: both are the server's doing.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && secure && headers.followed() &&
        startsWithIgnoreCase(headers.location(), "http:"))
        return fail("The secure address redirects to plain http (" + withoutUserInfo(headers.location()) +
                        "); an https download is not continued without encryption",
                    TransferError::Kind::Reply);
    // libcurl reads header lines into a bounded buffer and calls a longer one
    // a shortage of memory.
    if (code == CURLE_OUT_OF_MEMORY && !headersFinal)
        return fail("The reply's header is too large", TransferError::Kind::Reply);
    // Over HTTP/2 the bounded buffer is libcurl's header callback to nghttp2,
    // which reports a full one as that callback's failure.
    if (code == CURLE_RECV_ERROR && !headersFinal &&
        std::string_view(errorText).find("nghttp2_session_mem_recv() returned -902") != std::string_view::npos)
        return fail("The server's reply headers are too large (HTTP/2)", TransferError::Kind::Reply);
    fail(failureText(code, errorText), kindOf(code, errorText, headers.followed()));
}

void Request::finish()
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
        if (!expected && framing != BodyFraming::Chunked)
            if (auto length = headerValue(finalHeader, "Content-Length"))
                expected = parseUnsigned(*length);
        if (expected && received != *expected)
            return fail((received < *expected ? "The connection closed before the whole body arrived: "
                                              : "The body is longer than its headers announced: ") +
                            std::to_string(received) + " of " + std::to_string(*expected) + " bytes",
                        received < *expected ? TransferError::Kind::Network : TransferError::Kind::Reply);
        // Without a length only the chunked coding's last chunk, which libcurl
        // checks, shows the end.
        if (!expected && framing == BodyFraming::Stream)
            return fail("The HTTP/2 stream ended without a Content-Length, and one the server resets ends the "
                        "same way: nothing shows the body whole",
                        TransferError::Kind::Reply);
        if (!expected && framing != BodyFraming::Chunked)
            return fail("Only the closing connection ended a body without a Content-Length or the chunked coding: "
                        "nothing shows it whole",
                        TransferError::Kind::Reply);
    }
    done = true;
    settled();
}

std::string timeoutText(std::chrono::milliseconds t)
{
    return t.count() % 1000 == 0 ? std::to_string(t.count() / 1000) + " seconds" : std::to_string(t.count()) + " ms";
}

} // namespace dl::transfer_detail
