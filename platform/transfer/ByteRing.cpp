#include "platform/transfer/ByteRing.h"

#include <algorithm>
#include <cstring>

namespace dl::transfer_detail {

void ByteRing::write(const std::uint8_t* data, std::size_t n, std::size_t capacity)
{
    if (n == 0)
        return;
    if (bytes_.size() < buffered_ + n) {
        std::vector<std::uint8_t> grown(std::max(capacity, buffered_ + n));
        for (std::size_t i = 0; i < buffered_; ++i)
            grown[i] = bytes_[(head_ + i) % bytes_.size()];
        bytes_.swap(grown);
        head_ = 0;
    }
    const std::size_t size = bytes_.size();
    const std::size_t tail = (head_ + buffered_) % size;
    const std::size_t first = std::min(n, size - tail);
    std::memcpy(bytes_.data() + tail, data, first);
    std::memcpy(bytes_.data(), data + first, n - first);
    buffered_ += n;
}

void ByteRing::take(std::vector<std::uint8_t>& out, std::size_t n)
{
    n = std::min(n, buffered_);
    if (n == 0)
        return;
    const std::size_t size = bytes_.size();
    const std::size_t first = std::min(n, size - head_);
    const std::uint8_t* ring = bytes_.data();
    out.insert(out.end(), ring + head_, ring + head_ + first);
    out.insert(out.end(), ring, ring + (n - first));
    head_ = (head_ + n) % size;
    buffered_ -= n;
}

} // namespace dl::transfer_detail
