// A file fetched over several connections at once, never spliced from two
// versions: only where the header request's reply shows one version (a known
// length, Accept-Ranges: bytes, a strong validator), each further piece a
// range request with If-Range whose reply must be a 206 of exactly that range
// and that validator. The pieces are written at their offsets into one file;
// the control raises its events for every chunk of any of them. A reply that
// proves nothing ends the extra connections and one goes on; one of another
// version ends the download.
#pragma once

#include "control/PieceRecord.h"
#include "control/ReplyChecks.h"
#include "platform/transfer/AnyReadable.h"
#include "platform/transfer/PumpWait.h"
#include "platform/transfer/Transfer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dl {

class MessagePump;

namespace files {
class OutputFile;
}

namespace pieces {

// A piece smaller than this does not pay for the connection it takes.
inline constexpr std::int64_t kLeastPiece = 1 << 20;
// Connections a host may ask for, as aria2 allows.
inline constexpr std::int32_t kMostConnections = 16;

// The Connections property as a count, or the cause that refuses it.
std::optional<std::string> connectionsProblem(std::int32_t connections);

// The version the header request's reply shows where it can be fetched in
// pieces: its length is known (`length`), it names Accept-Ranges: bytes and
// a strong ETag or a Last-Modified date, and no content coding. nullopt
// otherwise: then it is fetched over one connection, as ever.
std::optional<Version> versionToSplit(Transfer& t, std::int64_t length);

// What `connections` connections fetch: the gaps in order, the largest cut in
// equal parts while connections are left and each part keeps kLeastPiece.
std::vector<Range> planPieces(std::vector<Range> gaps, std::int32_t connections);

// What the reply to a request of `asked` shows, against `v`.
struct PieceReply {
    enum class Verdict {
        Piece, // a 206 of exactly that range and that validator
        Whole, // a 200 of the whole file, same validator: what some CDNs answer an ETag in If-Range with
        Changed, // the file is another version now
        Refused, // it proves nothing: another status, range or length, no validator
    };
    Verdict verdict = Verdict::Refused;
    std::u16string why; // all but Piece
};
PieceReply sortPieceReply(const ReplyFacts& r, std::u16string_view etag, std::u16string_view lastModified,
                          std::u16string_view contentLength, Range asked, const Version& v);

// The header lines of a request of `r` bound to `v`.
std::u16string pieceRequest(Range r, const Version& v);

// Fetches the gaps of a file over up to `connections` connections: the
// control's own transfer, and others the control makes. Runs on the host's
// thread and sleeps in its pump while no connection has a chunk in.
class PieceRun {
public:
    struct Hooks {
        std::function<bool()> cancelled; // tested before every chunk
        // `n` new bytes are written: one turn of the control's events (and its pause).
        std::function<void(std::size_t n)> wrote;
        std::function<std::unique_ptr<Transfer>()> newTransfer;
        // Starts a GET of the control's address with these lines and its settings.
        std::function<void(Transfer&, std::u16string_view lines)> request;
        std::function<void(int status)> replied; // a reply's headers are in
    };

    PieceRun(Hooks hooks, MessagePump& pump, Transfer& primary, files::OutputFile& file, Version v, Proven proven,
             std::int32_t connections, std::int32_t chunk);
    ~PieceRun();
    PieceRun(const PieceRun&) = delete;
    PieceRun& operator=(const PieceRun&) = delete;

    enum class End { Complete, Cancelled };
    // Until every byte is proven, or a cancel. `primaryOpen`: the primary's
    // reply, unread, is the whole file from its first byte (the header
    // request's 200); else every range is asked for. Throws TransferError
    // where the download fails: a connection that breaks with no other
    // left, a reply that proves nothing then, or another version.
    End run(bool primaryOpen);
    // Ends the extra connections at once; the primary's request stays. What
    // is gathered goes to the file first, as far as it can: a range whose
    // write fails is no longer proven.
    void stop() noexcept;
    // What is gathered goes to the file; throws FileError where a write
    // fails, and that range is no longer proven.
    void writeGathered();

    const Version& version() const { return version_; }
    const Proven& proven() const { return proven_; }
    // The extra connections ended, and one goes on.
    bool fellBack() const { return single_; }

private:
    struct Stream;
    enum class Step { Wrote, Nothing, Failed };

    void startStreams(bool primaryOpen);
    void assign(Stream& s);
    void settleReply(Stream& s);
    Step readFrom(Stream& s);
    void writeProven(std::int64_t at, std::span<const std::uint8_t> bytes, std::size_t& added);
    // A piece's chunks are gathered into writes of kGatherBytes: a system
    // call a chunk was most of what several connections cost the host.
    struct Gathered {
        std::int64_t at = 0;
        std::vector<std::uint8_t> bytes;
    };
    static constexpr std::size_t kGatherBytes = 128 * 1024;
    void gather(std::int64_t at, std::span<const std::uint8_t> bytes);
    void writeOut(Gathered& g);
    void writeOut(std::int64_t at, std::span<const std::uint8_t> bytes);
    void finished(Stream& s);
    // A connection broke, or its reply proved nothing (`refused`): one goes
    // on, or the download fails.
    void failed(Stream& s, const TransferError& why, bool refused);
    // `keep` goes on alone; the others end.
    void fallBack(Stream* keep);
    void sleep();

    Hooks hooks_;
    PumpWait wait_;
    AnyReadable any_;
    Transfer& primary_;
    files::OutputFile& file_;
    Version version_;
    Proven proven_;
    std::int32_t connections_;
    std::int32_t chunk_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::deque<Range> queue_;
    std::vector<std::uint8_t> spare_;
    std::vector<Gathered> gathered_; // one a connection and one more, made as needed
    std::size_t evict_ = 0; // the one written out when all are taken
    std::size_t next_ = 0; // the stream read first at the next turn
    bool single_ = false;
    bool askedWhole_ = false; // the one connection asked for the whole file
};

} // namespace pieces
} // namespace dl
