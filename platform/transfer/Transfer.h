// The transfer component each DownLoad control owns: one HTTP(S) request at a
// time, its reply headers, and its body pulled chunk by chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dl {

class MessagePump;

// Every member that can fail throws this; the control's long methods catch it.
class TransferError : public std::runtime_error {
public:
    // What broke, for hosts that tell failures apart: the reply the server
    // sent (the default), the connection, its TLS verification, or neither.
    enum class Kind { Reply, Network, Tls, Other };

    explicit TransferError(const std::string& what, Kind kind = Kind::Reply) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// What a transfer is made with: its own defaults for what a request leaves
// unset (RequestSettings), and what stays the same for all its requests.
struct TransferSettings {
    std::string caFile; // empty: the system's CA store
    std::chrono::milliseconds headerTimeout{60000}; // no reply headers within this: the request fails
    std::chrono::milliseconds stallTimeout{60000}; // no body byte for this long: the read fails
    // The clock both timeouts are measured on; empty: std::chrono::steady_clock.
    // A test moves its own clock, so a timeout needs no real seconds.
    std::function<std::chrono::steady_clock::time_point()> clock;
    int maxRedirects = 10;
    std::size_t bufferBytes = 1 << 20; // body bytes held ahead of the reads at most
};

// What one request is made with, as the control hands it to execute(). The
// values are checked already (the control refuses what it cannot use); what
// is unset is the transfer's own (TransferSettings).
struct RequestSettings {
    std::optional<std::chrono::milliseconds> headerTimeout, stallTimeout;
    std::optional<std::string> caFile; // a file of trusted certificate authorities
    std::vector<std::string> headerLines; // "Name: value", none that the transfer sets itself
    std::string userAgent; // empty: the transfer's own
    std::string referrer; // empty: none is sent
    std::string cookieFile; // a Netscape cookie file read into the cookie engine; empty: none
    // Cookies (name, value) of the address's own host: they go there and
    // nowhere else, not after a redirect either.
    std::vector<std::pair<std::string, std::string>> cookies;
    std::int64_t rateLimit = 0; // body bytes a second at most; 0: no limit
    // The sign-in for the address's own server, never sent to another host
    // after a redirect; empty: none. The password goes to no text of ours.
    std::string userName, password;
    bool netrc = false; // the sign-in from the user's .netrc where none is set
};

// What ends the final reply's body as the transfer frames it: the protocol
// the connection speaks and the coding the HTTP library decodes, which is not
// always what the reply's header text seems to say.
enum class BodyFraming {
    Unknown, // no reply yet, or a transfer that cannot tell
    Chunked, // HTTP/1 chunked coding: its last chunk
    Stream, // HTTP/2 or HTTP/3: the stream's end, which a stream the server resets looks like too
    Connection, // HTTP/1 otherwise: the Content-Length where there is one, else only the closing connection
};

// Where a request stands while its reply is awaited.
struct ReplyState {
    bool awaited = false; // neither its headers nor its failure are in yet
    std::optional<TransferError> failure; // it failed before its headers came: why
};

class Transfer {
public:
    virtual ~Transfer() = default;

    // Sets the address the next execute() fetches; starts or stops nothing.
    virtual void setUrl(std::u16string url) = 0;

    // Starts a request of the address set, dropping any earlier reply. `headers`, the
    // control's own lines, is empty or one or more lines each ending in CR LF.
    // May return before the reply is in.
    virtual void execute(std::u16string_view operation, std::u16string_view headers,
                         const RequestSettings& settings) = 0;
    void execute(std::u16string_view operation, std::u16string_view headers)
    {
        execute(operation, headers, RequestSettings{});
    }

    // Waits up to `maxWaitMs` (none at all for 0) for the reply's headers or
    // the request's failure, and returns as soon as either is in.
    virtual ReplyState waitForReply(int maxWaitMs) = 0;
    // The host's wait for the reply: runs the pump the transfer was made with,
    // asleep until the reply's headers or the request's failure are in or a
    // message was dispatched, and returns where the request stands. A caller
    // whose handlers may give up on the request (Abandon) looks between the
    // calls; interruptRead() from a handler ends the sleep too.
    virtual ReplyState pumpUntilReply() = 0;
    // True until the status line and headers are in, or the request failed.
    bool stillExecuting() { return waitForReply(0).awaited; }

    // The final reply's whole header text, starting with its status line
    // (empty when the request failed before any header arrived).
    virtual std::u16string getHeader() = 0;
    // One header's value of the final reply, empty when absent.
    virtual std::u16string getHeader(std::u16string_view name) = 0;
    // The final reply's status code, 0 while there is none. HTTP/2 has no
    // status line whose characters could be read for it; this default reads
    // the three digits after "HTTP/x.y " of an HTTP/1 line.
    virtual int statusCode();
    // How the final reply's body is framed; Unknown unless the transfer can tell.
    virtual BodyFraming bodyFraming() { return BodyFraming::Unknown; }

    // The next bytes of the body, in order: `size` while that many remain, then
    // the rest, then none. Throws TransferError when the body broke off before
    // its end (after handing out every byte that did arrive).
    //
    // Without a copy where the transfer can: a view of its own
    // buffer, lent until returnChunk() or the next read, execute() or cancel();
    // the transfer puts no other bytes there meanwhile. Where the bytes do not
    // lie in one piece they are gathered into `spare`, and the view is of it.
    virtual std::span<const std::uint8_t> lendChunk(std::int32_t size, std::vector<std::uint8_t>& spare) = 0;
    // Gives back the chunk lendChunk() lent; its view may not be read after.
    virtual void returnChunk() noexcept {}

    // Ends a lendChunk() that is waiting, from a handler its pump runs: the read
    // returns at once with the bytes it has taken so far, perhaps none, and the
    // body stays readable. Meant for a cancel, which must not wait for a
    // server that trickles; a read that starts later is not affected. A
    // pumpUntilReply() that sleeps returns at once too.
    virtual void interruptRead() noexcept {}

    // After lendChunk() returned a short chunk: throws TransferError unless the
    // body ended cleanly, so a caller that stops at a short chunk never takes
    // a broken body for a whole one. Cleanly is where its end is shown: its
    // Content-Length (or a 206's range) met, the chunked coding's last chunk;
    // never only a closing connection or an ended stream.
    virtual void checkBodyComplete() = 0;

    // Ends the current request; never fails.
    virtual void cancel() noexcept = 0;

    // The address the final reply came from, once its headers are in: the
    // address set unless a redirect was followed; empty when unknown.
    virtual std::u16string effectiveUrl() = 0;
};

// The next chunk as a copy of its own, for a caller that keeps it.
std::vector<std::uint8_t> getChunk(Transfer& t, std::int32_t size);

// Makes the transfer of one control when it first needs one, given the pump
// the transfer runs while it waits (the control's services). Whoever makes
// the control chooses the backend: the library where it is assembled, a test
// its own.
using TransferFactory = std::function<std::unique_ptr<Transfer>(MessagePump& pump)>;

} // namespace dl
