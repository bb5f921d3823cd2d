// "-o -": the control writes into a pipe whose other end a thread copies to
// standard output. The control then never sees what standard output is, so
// it neither cuts nor replaces a file the shell opened (">>" stays an append).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace dl::cli {

class StdoutRelay {
public:
    StdoutRelay() = default;
    StdoutRelay(const StdoutRelay&) = delete;
    StdoutRelay& operator=(const StdoutRelay&) = delete;
    ~StdoutRelay() { finish(); }

    // The interrupt signals stay with the other threads: a handler that ends
    // the process must not cut one of the relay's writes in two.
    bool start();
    // The path the control opens to write into the pipe.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fds_[1]); }
    // After the control closed its end: the rest goes out; false when
    // standard output took not all of it.
    bool finish();

    // Bytes standard output took so far. Async-signal-safe.
    std::int64_t relayed() const { return relayed_.load(std::memory_order_relaxed); }
    // Why standard output took no more (an errno value); 0 while it takes all.
    int error() const { return error_.load(); }

private:
    void copy();
    bool writeOut(const char* data, std::size_t size);

    int fds_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<std::int64_t> relayed_{0};
    std::atomic<int> error_{0};
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
};

} // namespace dl::cli
