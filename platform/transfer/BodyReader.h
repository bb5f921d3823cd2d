// The host's side of the current request's body: hands out the bytes the
// worker buffered, lending them where they lie in one piece, and sleeps in
// the host's message pump (PumpWait) while there are none, so the host's
// messages are served during the wait.
#pragma once

#include "CurlRequest.h"
#include "CurlWorker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dl {
class PumpWait;
}

namespace dl::transfer_detail {

class BodyReader {
public:
    // `current` is the transfer's current request, which a handler the pump
    // runs may cancel or replace: a read notices and fails.
    BodyReader(PumpWait& wait, Shared& shared, CurlWorker& worker, const std::shared_ptr<Request>& current);

    // Transfer::lendChunk: a view of the lent bytes, or of `spare` where they
    // do not lie in one piece.
    std::span<const std::uint8_t> lend(std::int32_t size, std::vector<std::uint8_t>& spare);
    // The next `size` bytes copied into `out`: fewer only at the body's end
    // or after interrupt().
    void read(std::int32_t size, std::vector<std::uint8_t>& out);
    // Transfer::lendReady, armWait and endWait: reading beside other
    // transfers, with the host's wait outside.
    std::span<const std::uint8_t> lendReady(std::int32_t size, std::vector<std::uint8_t>& spare, bool& ended);
    int arm(std::int32_t size);
    void endWait() noexcept;
    // Ends a read that is waiting; see Transfer::interruptRead.
    void interrupt() noexcept;
    // The request goes: nothing of it stays lent.
    void drop() noexcept;

private:
    // The open request, for a read of `size` bytes; throws where there is
    // none or the size is not positive.
    Request* readable(std::int32_t size) const;
    void waitForBody(Request* r);
    void pumpFor(const Request* r);
    bool handBack(Request& r);
    void lendFrom(Request& r, std::size_t atLeast = 1);
    void prefetchAhead(std::size_t chunk) noexcept;

    PumpWait& wait_;
    Shared& shared_;
    CurlWorker& worker_;
    const std::shared_ptr<Request>& current_;
    // Bytes of the current request's ring lent to the host's thread (see lendFrom()).
    const Request* lentFrom_ = nullptr;
    const std::uint8_t* lentData_ = nullptr;
    std::size_t lentSize_ = 0, lentUsed_ = 0;
    const std::uint8_t* prefetched_ = nullptr; // lent bytes before this were asked for ahead
    std::atomic<bool> interrupted_{false}; // interrupt() was called during a read
};

} // namespace dl::transfer_detail
