// Reading the body on the host's thread.
#include "BodyReader.h"

#include "platform/transfer/PumpWait.h"

#include <algorithm>
#include <optional>

namespace dl::transfer_detail {

BodyReader::BodyReader(PumpWait& wait, Shared& shared, CurlWorker& worker, const std::shared_ptr<Request>& current)
    : wait_(wait), shared_(shared), worker_(worker), current_(current)
{}

Request* BodyReader::readable(std::int32_t size) const
{
    if (!current_)
        throw TransferError("No request is open", TransferError::Kind::Other);
    if (size <= 0)
        throw TransferError("The chunk size must be positive", TransferError::Kind::Other);
    return current_.get();
}

void BodyReader::read(std::int32_t size, std::vector<std::uint8_t>& out)
{
    out.clear();
    // Only a pump can cancel or replace the request, and pumpFor() notices.
    Request* const r = readable(size);
    const std::size_t wanted = static_cast<std::size_t>(size);
    out.reserve(std::min<std::size_t>(wanted, 4u << 20));
    interrupted_.store(false, std::memory_order_relaxed);

    // Interrupted: what is in goes out, up to the chunk's size, and the
    // read waits no more; the rest stays buffered.
    bool stopping = false;
    for (;;) {
        if (!stopping) {
            if (wait_.due())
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
                lendFrom(*r);
            } else if (r->done) {
                if (!r->error.empty() && out.empty())
                    throw TransferError(r->error, r->errorKind);
                // Bytes that did arrive go out first; the next call reports the failure.
                if (wake) {
                    lock.unlock();
                    worker_.wake();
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
            worker_.wake();
        if (wait)
            waitForBody(r);
        else if (stopping && lentFrom_ != r)
            return;
    }
}

std::span<const std::uint8_t> BodyReader::lend(std::int32_t size, std::vector<std::uint8_t>& spare)
{
    if (!current_ || size <= 0) {
        read(size, spare); // throws
        return spare;
    }
    Request* const r = current_.get();
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (wait_.due())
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
            lendFrom(*r, wanted);
    }
    if (wake)
        worker_.wake();
    if (auto chunk = view())
        return *chunk;
    // Not all in yet, the body's end, a failure or the ring's end: copied.
    read(size, spare);
    return spare;
}

std::span<const std::uint8_t> BodyReader::lendReady(std::int32_t size, std::vector<std::uint8_t>& spare, bool& ended)
{
    ended = false;
    Request* const r = readable(size);
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (lentFrom_ == r && lentSize_ - lentUsed_ >= wanted) {
        const std::span<const std::uint8_t> chunk(lentData_ + lentUsed_, wanted);
        lentUsed_ += wanted;
        prefetchAhead(wanted);
        return chunk;
    }
    std::span<const std::uint8_t> chunk;
    bool wake = false;
    {
        std::lock_guard lock(shared_.mutex);
        wake = handBack(*r);
        const std::size_t have = r->ring.buffered();
        if (have >= wanted || (r->done && have > 0)) {
            const std::size_t n = std::min(have, wanted);
            lendFrom(*r, n);
            if (lentSize_ >= n) {
                chunk = {lentData_, n};
                lentUsed_ = n;
            } else {
                // It wraps at the ring's end: gathered, and gone from the ring.
                spare.clear();
                r->ring.take(spare, n);
                drop();
                wake = handBack(*r) || wake;
                chunk = spare;
            }
        } else if (r->done) {
            if (!r->error.empty())
                throw TransferError(r->error, r->errorKind);
            ended = true;
        }
    }
    if (wake)
        worker_.wake();
    return chunk;
}

int BodyReader::arm(std::int32_t size)
{
    if (!current_)
        return -1;
    Request* const r = current_.get();
    bool wake = false;
    {
        std::lock_guard lock(shared_.mutex);
        wake = handBack(*r);
        // What came between the caller's look and now wakes the wait at once.
        const bool ready =
            r->done || (r->headersFinal && (size <= 0 || r->ring.buffered() >= static_cast<std::size_t>(size)));
        r->hostWait = r->headersFinal ? HostWait::Body : HostWait::Reply;
        r->hostWoken = ready;
        r->hostNeeds = static_cast<std::size_t>(std::max(size, 1));
        r->hostWaitSince = Clock::now();
        if (ready)
            shared_.wakeHost();
    }
    if (wake)
        worker_.wake();
    return shared_.wakeFd;
}

void BodyReader::endWait() noexcept
{
    shared_.takeWake();
    if (!current_)
        return;
    try {
        std::lock_guard lock(shared_.mutex);
        current_->hostWait = HostWait::None;
    } catch (...) {
        // Locking a healthy mutex does not fail.
    }
}

void BodyReader::interrupt() noexcept
{
    interrupted_ = true;
    shared_.wakeHost(); // a wait on another thread's behalf ends too
}

void BodyReader::drop() noexcept
{
    lentFrom_ = nullptr;
    lentData_ = nullptr;
    lentSize_ = lentUsed_ = 0;
    prefetched_ = nullptr;
}

// The host's thread sleeps in its pump until the worker has work for it,
// a message comes, or a handler cancels; `r` is the current request.
void BodyReader::waitForBody(Request* r)
{
    const std::shared_ptr<Request> ours = current_;
    wait_.sleep(shared_.wakeFd);
    shared_.takeWake();
    {
        std::lock_guard lock(shared_.mutex);
        r->hostWait = HostWait::None;
    }
    if (current_ != ours || current_.get() != r)
        throw TransferError("The request was cancelled", TransferError::Kind::Other);
}

// `r` is the current request.
void BodyReader::pumpFor(const Request* r)
{
    // Held through the pump, so a request put in its place there cannot
    // take its address.
    const std::shared_ptr<Request> ours = current_;
    wait_.pump();
    if (current_ != ours || current_.get() != r)
        throw TransferError("The request was cancelled", TransferError::Kind::Other);
}

// With the lock held: the bytes read out of the lent ones leave the ring.
// True when that drained a paused transfer far enough for the worker to
// resume it: the caller wakes the worker once the lock is released.
bool BodyReader::handBack(Request& r)
{
    if (lentFrom_ == &r && lentUsed_ > 0)
        r.ring.drop(lentUsed_);
    drop();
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
void BodyReader::lendFrom(Request& r, std::size_t atLeast)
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
void BodyReader::prefetchAhead(std::size_t chunk) noexcept
{
    const std::size_t ahead = std::clamp<std::size_t>(chunk, 4096, 65536);
    const std::uint8_t* const end = lentData_ + std::min(lentSize_, lentUsed_ + ahead);
    for (const std::uint8_t* p = std::max(prefetched_, lentData_ + lentUsed_); p < end; p += 64)
        __builtin_prefetch(p);
    prefetched_ = std::max(prefetched_, end);
}

} // namespace dl::transfer_detail
