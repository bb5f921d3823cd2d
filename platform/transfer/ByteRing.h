// The body bytes a transfer has received and not yet handed out: a circular
// buffer, made once per request at its limit, so a steady download copies each
// byte in once and out once and allocates nothing per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dl::transfer_detail {

class ByteRing {
public:
    std::size_t buffered() const { return buffered_; }
    std::size_t capacity() const { return size_; }

    // Appends `n` bytes. Grows, keeping the bytes in their order, only when
    // they do not fit: to `capacity` bytes, or to what they need when more.
    void write(const std::uint8_t* data, std::size_t n, std::size_t capacity);
    // Moves up to `n` of the oldest bytes to the end of `out`.
    void take(std::vector<std::uint8_t>& out, std::size_t n);

    // Writing in two steps, so that the copy needs no lock: reserve() makes
    // room for `n` bytes after the buffered ones, as write() would, and says
    // where they go; commit() adds them to the buffered ones. Only the writer
    // calls either, and nothing but commit() comes between them.
    struct Room {
        std::span<std::uint8_t> first, second; // second is empty unless the room wraps
    };
    Room reserve(std::size_t n, std::size_t capacity);
    void commit(std::size_t n) { buffered_ += n; }

    // Reading without a copy: up to `most` of the oldest bytes that lie in one
    // piece. They stay buffered, so neither write() nor reserve() puts other
    // bytes there, until drop() lets them go; a reader that holds them must
    // keep a writer from growing the ring meanwhile (growing moves every byte).
    std::span<const std::uint8_t> front(std::size_t most) const;
    void drop(std::size_t n);

private:
    // Not cleared when made: a buffer of a megabyte costs only the pages
    // written into, a few for a small body.
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t head_ = 0; // the oldest byte
    std::size_t buffered_ = 0; // [head_, head_ + buffered_) modulo the capacity
};

} // namespace dl::transfer_detail
