/*
 * Keeps bytes in a circular array addressed by the oldest byte and a count, so the write position
 * is always computed and never stored. Writers go through reserve() and commit(), readers through
 * front() or take() and then drop(). There is no locking here.
 */
#include "platform/transfer/ByteRing.h"

#include <algorithm>
#include <cstring>

namespace dl::transfer_detail {

ByteRing::Room ByteRing::reserve(std::size_t n, std::size_t capacity)
{
    if (size_ < buffered_ + n) {
        const std::size_t grownSize = std::max(capacity, buffered_ + n);
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[grownSize]);
        // Unwraps the old bytes to the front of the new array; the modulo needs the old size_, so
        // size_ and head_ change only afterwards.
        for (std::size_t i = 0; i < buffered_; ++i)
            grown[i] = bytes_[(head_ + i) % size_];
        bytes_ = std::move(grown);
        size_ = grownSize;
        head_ = 0;
    }
    // Leaves before the modulo below, which would divide by zero while nothing has been allocated.
    if (n == 0)
        return {};
    // With size_ 8, head_ 6, buffered_ 1 and n 3, tail is 7: one byte goes there and two at the
    // start.
    const std::size_t tail = (head_ + buffered_) % size_;
    const std::size_t first = std::min(n, size_ - tail);
    return {{bytes_.get() + tail, first}, {bytes_.get(), n - first}};
}

void ByteRing::write(const std::uint8_t* data, std::size_t n, std::size_t capacity)
{
    if (n == 0)
        return;
    const Room room = reserve(n, capacity);
    std::memcpy(room.first.data(), data, room.first.size());
    if (!room.second.empty())
        std::memcpy(room.second.data(), data + room.first.size(), room.second.size());
    commit(n);
}

void ByteRing::take(std::vector<std::uint8_t>& out, std::size_t n)
{
    n = std::min(n, buffered_);
    if (n == 0)
        return;
    const std::size_t first = std::min(n, size_ - head_);
    const std::uint8_t* ring = bytes_.get();
    out.insert(out.end(), ring + head_, ring + head_ + first);
    out.insert(out.end(), ring, ring + (n - first));
    drop(n);
}

std::span<const std::uint8_t> ByteRing::front(std::size_t most) const
{
    if (buffered_ == 0)
        return {};
    return {bytes_.get() + head_, std::min({most, buffered_, size_ - head_})};
}

void ByteRing::drop(std::size_t n)
{
    n = std::min(n, buffered_);
    if (n == 0)
        return;
    head_ = (head_ + n) % size_;
    buffered_ -= n;
}

} // namespace dl::transfer_detail
