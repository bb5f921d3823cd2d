// The body bytes a transfer has received and not yet handed out: a circular
// buffer, made once per request at its limit, so a steady download copies each
// byte in once and out once and allocates nothing per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dl::transfer_detail {

class ByteRing {
public:
    std::size_t buffered() const { return buffered_; }
    std::size_t capacity() const { return bytes_.size(); }

    // Appends `n` bytes. Grows, keeping the bytes in their order, only when
    // they do not fit: to `capacity` bytes, or to what they need when more.
    void write(const std::uint8_t* data, std::size_t n, std::size_t capacity);
    // Moves up to `n` of the oldest bytes to the end of `out`.
    void take(std::vector<std::uint8_t>& out, std::size_t n);

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;     // the oldest byte
    std::size_t buffered_ = 0; // [head_, head_ + buffered_) modulo the capacity
};

} // namespace dl::transfer_detail
