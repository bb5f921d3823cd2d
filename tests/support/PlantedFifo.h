// A FIFO planted where a reader must not wait on it. Should the code under
// test block opening it for reading all the same, the FIFO is opened from the
// writing side once the deadline has passed, so that the test goes on to fail
// on its assertions instead of hanging the suite.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dl::test {

class PlantedFifo {
public:
    explicit PlantedFifo(std::string path, std::chrono::milliseconds deadline = std::chrono::seconds(10))
        : path_(std::move(path))
    {
        made_ = ::mkfifo(path_.c_str(), 0666) == 0;
        watcher_ = std::thread([this, deadline] {
            std::unique_lock lock(m_);
            if (cv_.wait_for(lock, deadline, [this] { return done_; }))
                return;
            while (!done_) {
                // Succeeds only while a reader waits in its open, and wakes it.
                if (const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
                    opened_ = true;
                    ::close(fd);
                }
                cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
            }
        });
    }
    ~PlantedFifo()
    {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        watcher_.join();
    }
    PlantedFifo(const PlantedFifo&) = delete;
    PlantedFifo& operator=(const PlantedFifo&) = delete;

    bool made() const { return made_; }
    // A reader was found waiting on the FIFO after the deadline.
    bool heldSomeoneUp() const { return opened_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
    std::atomic<bool> opened_{false};
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};

} // namespace dl::test
