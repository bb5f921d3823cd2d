// Fetching a file in pieces over several connections: the plan, the checks of
// each piece's reply, and the loop that reads whichever connection has a chunk.
#include "control/PieceDownload.h"

#include "downloader/Text.h"
#include "platform/runtime/AsciiHttp.h"
#include "platform/services/Files.h"
#include "platform/transfer/Transfer.h"

#include <algorithm>

namespace dl::pieces {

namespace {

std::u16string decimal(std::int64_t n) { return fromUtf8(std::to_string(n)); }

// "bytes" among the comma-separated tokens of Accept-Ranges.
bool acceptsByteRanges(std::u16string_view v)
{
    while (!v.empty()) {
        const auto comma = v.find(u',');
        if (ascii::equalsIgnoreCase(ascii::trim(v.substr(0, comma)), "bytes"))
            return true;
        v = comma == std::u16string_view::npos ? std::u16string_view() : v.substr(comma + 1);
    }
    return false;
}

bool isStrongETag(std::u16string_view e) { return e.size() >= 2 && e.front() == u'"' && e.back() == u'"'; }

// A value that goes back in an If-Range line as it came.
bool sendable(std::u16string_view v)
{
    return !v.empty() && std::none_of(v.begin(), v.end(), [](char16_t c) { return c < 0x20 || c == 0x7F || c > 0xFF; });
}

} // namespace

std::optional<std::string> connectionsProblem(std::int32_t connections)
{
    if (connections >= 1 && connections <= kMostConnections)
        return std::nullopt;
    return "Connections " + std::to_string(connections) + " is not a number of connections from 1 to " +
           std::to_string(kMostConnections);
}

std::optional<Version> versionToSplit(Transfer& t, std::int64_t length)
{
    if (length < 2 * kLeastPiece || t.statusCode() != 200 || t.bodyFraming() == BodyFraming::Chunked ||
        !acceptsByteRanges(t.getHeader(u"Accept-Ranges")))
        return std::nullopt;
    // Ranges of a coded body would be ranges of the coding.
    if (const std::u16string coding = t.getHeader(u"Content-Encoding");
        !coding.empty() && !ascii::equalsIgnoreCase(ascii::trim(std::u16string_view(coding)), "identity"))
        return std::nullopt;
    std::u16string validator = t.getHeader(u"ETag");
    if (!isStrongETag(validator))
        validator = t.getHeader(u"Last-Modified");
    if (!sendable(validator))
        return std::nullopt;
    return Version{length, std::move(validator)};
}

std::vector<Range> planPieces(std::vector<Range> gaps, std::int32_t connections)
{
    std::vector<Range> out = std::move(gaps);
    while (static_cast<std::int32_t>(out.size()) < connections) {
        const auto largest = std::max_element(out.begin(), out.end(),
                                              [](const Range& a, const Range& b) { return a.size() < b.size(); });
        if (largest == out.end())
            break;
        const std::int64_t size = largest->size();
        const std::int64_t parts =
            std::min<std::int64_t>(connections - static_cast<std::int32_t>(out.size()) + 1, size / kLeastPiece);
        if (parts < 2)
            break;
        const Range whole = *largest;
        std::vector<Range> cut;
        for (std::int64_t i = 0; i < parts; ++i)
            cut.push_back({whole.begin + size * i / parts, whole.begin + size * (i + 1) / parts});
        const auto at = out.erase(largest);
        out.insert(at, cut.begin(), cut.end());
    }
    return out;
}

PieceReply sortPieceReply(const ReplyFacts& r, std::u16string_view etag, std::u16string_view lastModified,
                          std::u16string_view contentLength, Range asked, const Version& v)
{
    using V = PieceReply::Verdict;
    const bool byETag = isStrongETag(v.validator);
    const std::u16string_view shown = byETag ? etag : lastModified;
    const std::u16string named = byETag ? u"ETag" : u"Last-Modified";
    const auto other = [&] {
        return u"its " + named + u" is " + std::u16string(shown) + u", not " + v.validator + u" as when it began";
    };
    if (r.code == u"206") {
        if (shown.empty())
            return {V::Refused, u"a piece's reply names no " + named};
        if (shown != v.validator)
            return {V::Changed, other()};
        if (!r.range.valid || !r.range.hasRange || r.range.first != asked.begin || r.range.last != asked.end - 1 ||
            r.range.total != v.length)
            return {V::Refused, u"a piece's reply is not of bytes " + decimal(asked.begin) + u"-" +
                                    decimal(asked.end - 1) + u"/" + decimal(v.length) + u" (Content-Range: " +
                                    r.contentRange + u")"};
        if (r.contradictoryLengths)
            return {V::Refused, u"a piece's reply names two lengths"};
        return {V::Piece, {}};
    }
    if (r.code == u"200") {
        if (shown.empty())
            return {V::Refused, u"the whole file came instead of a piece, naming no " + named};
        if (shown != v.validator)
            return {V::Changed, other()};
        if (ascii::parseUnsigned(contentLength) != static_cast<std::uint64_t>(v.length) || r.contradictoryLengths)
            return {V::Changed, u"the whole file came instead of a piece, of another length"};
        return {V::Whole, {}};
    }
    return {V::Refused, u"a piece was refused: " + r.status};
}

std::u16string pieceRequest(Range r, const Version& v)
{
    return u"Range: bytes=" + decimal(r.begin) + u"-" + decimal(r.end - 1) + u"\r\nIf-Range: " + v.validator + u"\r\n";
}

struct PieceRun::Stream {
    Transfer* t = nullptr;
    std::unique_ptr<Transfer> owned; // empty for the primary, the control's own
    // Parked: the header request's whole reply past its share, kept unread
    // for a fall back to go on with.
    enum class State { Idle, Asking, Body, Parked } state = State::Idle;
    Range asked; // what its request asked for
    std::int64_t at = 0; // the file's byte its reply brings next
    std::int64_t stopAt = 0; // where its share ends
    std::int64_t replyEnd = 0; // where its reply's body ends
    int fd = -1; // watched in any_
    bool wasParked = false; // a fall back took it up again: its server may have closed it meanwhile
};

PieceRun::PieceRun(Hooks hooks, MessagePump& pump, Transfer& primary, files::OutputFile& file, Version v, Proven proven,
                   std::int32_t connections, std::int32_t chunk)
    : hooks_(std::move(hooks)),
      wait_(pump),
      primary_(primary),
      file_(file),
      version_(std::move(v)),
      proven_(std::move(proven)),
      connections_(std::max(connections, 1)),
      chunk_(std::max(chunk, 2))
{
    gathered_.reserve(static_cast<std::size_t>(connections_) + 1); // never moved while in use
}

PieceRun::~PieceRun() { stop(); }

void PieceRun::stop() noexcept
{
    for (auto& g : gathered_) {
        try {
            writeOut(g);
        } catch (...) {
            // No longer proven: the record and the part's prefix leave it out.
        }
    }
    for (auto& s : streams_) {
        if (s->fd >= 0)
            any_.forget(s->fd);
        if (s->owned)
            s->owned->cancel();
    }
    streams_.clear(); // the extra transfers go with their threads
}

PieceRun::End PieceRun::run(bool primaryOpen)
{
    startStreams(primaryOpen);
    for (;;) {
        // Whole is whole, even with a cancel made during the last chunk's events.
        if (proven_.total() >= version_.length)
            return End::Complete;
        if (hooks_.cancelled())
            return End::Cancelled;
        for (std::size_t i = 0; i < streams_.size(); ++i)
            if (streams_[i]->state == Stream::State::Asking)
                settleReply(*streams_[i]); // may end the others
        for (auto& s : streams_)
            if (s->state == Stream::State::Idle)
                assign(*s);
        // One chunk of the first connection, in turn, that has one in.
        bool moved = false;
        for (std::size_t k = 0; k < streams_.size() && !moved; ++k) {
            const std::size_t i = (next_ + k) % streams_.size();
            Stream& s = *streams_[i];
            if (s.state != Stream::State::Body)
                continue;
            const Step step = readFrom(s);
            if (step == Step::Nothing)
                continue;
            moved = true;
            next_ = step == Step::Wrote && !streams_.empty() ? (i + 1) % streams_.size() : 0;
        }
        if (moved) {
            if (wait_.due())
                wait_.pump(); // the host's messages flow while every connection has bytes
            continue;
        }
        sleep();
    }
}

void PieceRun::startStreams(bool primaryOpen)
{
    std::vector<Range> plan = planPieces(proven_.gaps(version_.length), connections_);
    if (plan.empty())
        return;
    auto primary = std::make_unique<Stream>();
    primary->t = &primary_;
    if (primaryOpen) {
        // The header request's 200, its body from the first byte on: the first piece.
        primary->state = Stream::State::Body;
        primary->asked = {0, version_.length};
        primary->at = 0;
        primary->stopAt = plan.front().begin == 0 ? plan.front().end : 0;
        primary->replyEnd = version_.length;
        if (primary->stopAt > 0)
            plan.erase(plan.begin());
        else
            primary->state = Stream::State::Idle; // its first byte is proven already
    }
    streams_.push_back(std::move(primary));
    const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(connections_),
                                                     streams_.size() + plan.size() - (primaryOpen ? 0 : 1));
    while (streams_.size() < wanted) {
        auto s = std::make_unique<Stream>();
        s->owned = hooks_.newTransfer();
        if (!s->owned)
            throw TransferError("No further connection can be made", TransferError::Kind::Other);
        s->t = s->owned.get();
        streams_.push_back(std::move(s));
    }
    queue_.assign(plan.begin(), plan.end());
    for (auto& s : streams_)
        if (s->state == Stream::State::Idle)
            assign(*s);
}

void PieceRun::assign(Stream& s)
{
    std::optional<Range> share;
    if (!queue_.empty()) {
        share = queue_.front();
        queue_.pop_front();
    } else {
        // What no connection fetches: after a fall back, what the others left.
        Proven taken = proven_;
        for (const auto& o : streams_)
            if (o->state != Stream::State::Idle)
                taken.add({o->state == Stream::State::Body ? o->at : o->asked.begin, o->stopAt});
        const auto gaps = taken.gaps(version_.length);
        if (!gaps.empty())
            share = gaps.front();
    }
    if (!share)
        return;
    s.asked = *share;
    s.at = share->begin;
    s.stopAt = share->end;
    s.replyEnd = share->end;
    s.state = Stream::State::Asking;
    hooks_.request(*s.t, pieceRequest(*share, version_));
}

void PieceRun::settleReply(Stream& s)
{
    const ReplyState state = s.t->waitForReply(0);
    if (state.awaited)
        return;
    if (state.failure) {
        failed(s, *state.failure, false);
        return;
    }
    hooks_.replied(s.t->statusCode());
    const PieceReply reply = sortPieceReply(replyFacts(*s.t), s.t->getHeader(u"ETag"), s.t->getHeader(u"Last-Modified"),
                                            s.t->getHeader(u"Content-Length"), s.asked, version_);
    switch (reply.verdict) {
    case PieceReply::Verdict::Piece: s.state = Stream::State::Body; return;
    case PieceReply::Verdict::Whole: {
        // The same version, whole: a fall back to one connection, never a
        // failure. The primary's reply goes on where it is one already.
        s.state = Stream::State::Body;
        s.at = 0;
        s.stopAt = s.replyEnd = version_.length;
        Stream* keep = &s;
        Stream& p = *streams_.front();
        if (&p != &s && (p.state == Stream::State::Body || p.state == Stream::State::Parked) &&
            p.replyEnd == version_.length)
            keep = &p;
        fallBack(keep);
        return;
    }
    case PieceReply::Verdict::Changed:
        throw TransferError(toUtf8(u"The file changed on the server during the download: " + reply.why),
                            TransferError::Kind::Reply);
    case PieceReply::Verdict::Refused:
        failed(s, TransferError(toUtf8(reply.why), TransferError::Kind::Reply), true);
        return;
    }
}

PieceRun::Step PieceRun::readFrom(Stream& s)
{
    const auto size = static_cast<std::int32_t>(std::min<std::int64_t>(chunk_, s.stopAt - s.at));
    bool ended = false;
    std::span<const std::uint8_t> chunk;
    try {
        chunk = s.t->lendReady(size, spare_, ended);
    } catch (const TransferError& e) {
        failed(s, e, false);
        return Step::Failed;
    }
    if (chunk.empty()) {
        if (!ended)
            return Step::Nothing;
        failed(s,
               TransferError("A piece's reply ended " + std::to_string(s.stopAt - s.at) + " bytes short",
                             TransferError::Kind::Network),
               false);
        return Step::Failed;
    }
    std::size_t added = 0;
    writeProven(s.at, chunk, added);
    s.t->returnChunk();
    s.at += static_cast<std::int64_t>(chunk.size());
    if (s.at >= s.stopAt)
        finished(s);
    if (added > 0)
        hooks_.wrote(added);
    return Step::Wrote;
}

// Bytes that are proven already (a whole reply read over the pieces of
// others) are not written or counted again.
void PieceRun::writeProven(std::int64_t at, std::span<const std::uint8_t> bytes, std::size_t& added)
{
    const auto end = at + static_cast<std::int64_t>(bytes.size());
    for (std::int64_t p = at; p < end;) {
        bool proven = false;
        const std::int64_t run = proven_.runFrom(p, end, proven);
        if (!proven) {
            // Proven once in hand, so that no other connection writes or
            // counts it again; a write that fails takes it back.
            proven_.add({p, p + run});
            try {
                gather(p, bytes.subspan(static_cast<std::size_t>(p - at), static_cast<std::size_t>(run)));
            } catch (...) {
                proven_.remove({p, p + run}); // the write of another range failed before these went anywhere
                throw;
            }
            added += static_cast<std::size_t>(run);
        }
        p += run;
    }
}

void PieceRun::gather(std::int64_t at, std::span<const std::uint8_t> bytes)
{
    Gathered* g = nullptr;
    for (auto& x : gathered_)
        if (!x.bytes.empty() && x.at + static_cast<std::int64_t>(x.bytes.size()) == at) {
            g = &x;
            break;
        }
    if (g && g->bytes.size() + bytes.size() > kGatherBytes)
        writeOut(*g); // and goes on from here
    if (!g) {
        for (auto& x : gathered_)
            if (x.bytes.empty()) {
                g = &x;
                break;
            }
    }
    if (!g && gathered_.size() < static_cast<std::size_t>(connections_) + 1) {
        g = &gathered_.emplace_back();
        g->bytes.reserve(kGatherBytes);
    }
    if (!g) {
        g = &gathered_[evict_];
        evict_ = (evict_ + 1) % gathered_.size();
        writeOut(*g);
    }
    if (g->bytes.empty()) {
        if (bytes.size() >= kGatherBytes) {
            writeOut(at, bytes); // large enough as it is
            return;
        }
        g->at = at;
    }
    g->bytes.insert(g->bytes.end(), bytes.begin(), bytes.end());
    if (g->bytes.size() >= kGatherBytes)
        writeOut(*g);
}

void PieceRun::writeOut(Gathered& g)
{
    if (g.bytes.empty())
        return;
    try {
        writeOut(g.at, g.bytes);
    } catch (...) {
        g.bytes.clear();
        throw;
    }
    g.bytes.clear();
}

void PieceRun::writeOut(std::int64_t at, std::span<const std::uint8_t> bytes)
{
    try {
        file_.writeAt(at, bytes);
    } catch (...) {
        proven_.remove({at, at + static_cast<std::int64_t>(bytes.size())});
        throw;
    }
}

void PieceRun::writeGathered()
{
    for (auto& g : gathered_)
        writeOut(g);
}

void PieceRun::finished(Stream& s)
{
    if (!single_ && s.t == &primary_ && s.replyEnd == version_.length) {
        s.state = Stream::State::Parked; // paused once its buffer is full
        return;
    }
    s.state = Stream::State::Idle;
    // The rest of a longer reply is another's share: its connection ends.
    if (s.replyEnd > s.stopAt)
        s.t->cancel();
}

void PieceRun::failed(Stream& s, const TransferError& why, bool refused)
{
    if (!single_ && streams_.size() > 1) {
        s.t->cancel();
        s.state = Stream::State::Idle;
        fallBack(streams_.front().get());
        return;
    }
    // A reply left waiting while the others ran ended meanwhile: the gaps
    // are asked for instead.
    if (s.wasParked) {
        s.wasParked = false;
        s.t->cancel();
        s.state = Stream::State::Idle;
        return;
    }
    // A server that proves no range may still send the whole file, which
    // its validator shows to be the same: read over what is proven.
    if (refused && !askedWhole_) {
        askedWhole_ = true;
        single_ = true;
        s.asked = {0, version_.length};
        s.at = 0;
        s.stopAt = s.replyEnd = version_.length;
        s.state = Stream::State::Asking;
        hooks_.request(*s.t, u"");
        return;
    }
    throw why;
}

void PieceRun::fallBack(Stream* keep)
{
    single_ = true;
    queue_.clear();
    // The header request's reply is the whole file, of the version: it goes
    // on to the end rather than another request that may prove nothing.
    if ((keep->state == Stream::State::Body || keep->state == Stream::State::Parked) &&
        keep->replyEnd == version_.length) {
        keep->wasParked = keep->state == Stream::State::Parked;
        keep->state = Stream::State::Body;
        keep->stopAt = version_.length;
    }
    for (auto& s : streams_) {
        if (s.get() == keep)
            continue;
        if (s->fd >= 0)
            any_.forget(s->fd);
        if (s->state != Stream::State::Idle || !s->owned)
            s->t->cancel();
    }
    std::erase_if(streams_, [&](const std::unique_ptr<Stream>& s) { return s.get() != keep; });
    next_ = 0;
}

void PieceRun::sleep()
{
    bool armed = false;
    for (auto& s : streams_) {
        if (s->state == Stream::State::Idle || s->state == Stream::State::Parked)
            continue;
        const int size =
            s->state == Stream::State::Asking ? 0 : static_cast<int>(std::min<std::int64_t>(chunk_, s->stopAt - s->at));
        const int fd = s->t->armWait(size);
        if (fd >= 0 && fd != s->fd) {
            any_.watch(fd);
            s->fd = fd;
        }
        armed = armed || fd >= 0;
    }
    if (!armed) // nothing would wake the wait
        throw TransferError("No connection is left to fetch the rest of the file", TransferError::Kind::Other);
    wait_.sleep(any_.fd());
    for (auto& s : streams_)
        s->t->endWait();
}

} // namespace dl::pieces
