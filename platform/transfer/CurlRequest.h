// One request of the transfer on libcurl, as the worker that drives it and the
// host's thread that reads its reply both see it, and the lock they share.
// Private to the transfer: the one header that includes libcurl's.
#pragma once

#include "platform/transfer/ByteRing.h"
#include "platform/transfer/HeaderAssembly.h"
#include "platform/transfer/Transfer.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dl::transfer_detail {

using Clock = std::chrono::steady_clock;

// A host's thread waiting for body bytes is woken once a good part of the
// buffer is gathered, or, with its chunk complete, once this has passed: on
// a paced link one wake-up per packet costs more than the packet.
inline constexpr auto kGatherDeadline = std::chrono::milliseconds(40);

// On a cache line of its own: the host's thread updates its read position
// after every chunk, and the worker takes this lock for every piece it gets;
// sharing a line would make each of them wait for the other's cache.
struct alignas(64) Shared {
    // Throws TransferError when the wake-up descriptor cannot be made.
    explicit Shared(std::function<Clock::time_point()> clock);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    std::mutex mutex;
    const int wakeFd; // eventfd: readable when the host's thread has work
    const std::function<Clock::time_point()> clock; // what the timeouts are measured on

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }
    void wakeHost() const noexcept;
    // Makes the wake-up descriptor quiet again.
    void takeWake() const noexcept;
};

// What the host's thread sleeps for, if it does.
enum class HostWait { None, Reply, Body };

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
    BodyFraming framing = BodyFraming::Unknown; // as libcurl frames the final reply's body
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

    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();

    // Makes the easy handle for `operation` with the control's header lines
    // (CR LF separated), the request's settings and, where they leave one
    // unset, the transfer's; on a failure the request is failed instead, and
    // goes no further.
    void prepare(const TransferSettings& defaults, const RequestSettings& settings, std::u16string_view operation,
                 std::u16string_view headers);
    // prepare()'s part for the cookie engine; false when the request failed.
    bool takeCookies(const RequestSettings& settings);
    // prepare()'s part for the user name and password, or .netrc's.
    bool takeSignIn(const RequestSettings& settings);
    bool takeNetrcUser(const std::string& user);

    // The lock is held by the caller of everything below.

    // Where the request stands for a host waiting for its reply.
    ReplyState replyState() const;
    // The reply's headers are in: `headerBlock` is the final reply's.
    void makeFinal(std::string headerBlock, int status);
    // The reply's headers are in, the body ended or the request failed, which
    // ends whatever wait the host's thread is in.
    void settled() noexcept;
    // The bytes a waiting host needs for its chunk, and the several chunks'
    // worth that wake it before the gathering deadline; both within half the
    // buffer, which fills before the transfer pauses.
    std::size_t oneChunk() const;
    std::size_t severalChunks() const;
    // Whether the host's thread, waiting for body bytes, has work worth
    // waking for. `now` is on Clock.
    bool bodyWorthWaking(Clock::time_point now) const;
    void fail(std::string text, TransferError::Kind kind = TransferError::Kind::Other);
    // libcurl's failure `code` for this request, in our words and kind.
    void fail(CURLcode code);
    // libcurl considers the reply complete: checked against what its headers
    // announced, since libcurl does not compare a 206 with the Content-Range
    // it names, and failed where nothing showed the body's end, since libcurl
    // takes a closed connection and an HTTP/2 stream reset with NO_ERROR for
    // one.
    void finish();
};

// "60 seconds", or "250 ms" for a timeout that is no whole number of seconds.
std::string timeoutText(std::chrono::milliseconds t);

} // namespace dl::transfer_detail
