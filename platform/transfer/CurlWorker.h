// The transfer's worker thread: it alone drives libcurl's multi handle,
// starting, resuming, timing out and ending requests. It never calls host
// code; it fills each request's buffer and wakes the host's thread through
// the shared eventfd.
#pragma once

#include "CurlRequest.h"

#include <memory>
#include <thread>
#include <vector>

namespace dl::transfer_detail {

class CurlWorker {
public:
    // `injectedClock`: the timeouts run on a clock the settings gave, which
    // can jump at any moment, so the worker looks at it often.
    // Throws TransferError when libcurl cannot be started.
    CurlWorker(Shared& shared, bool injectedClock);
    // Ends every request it holds and stops the thread.
    ~CurlWorker();
    CurlWorker(const CurlWorker&) = delete;
    CurlWorker& operator=(const CurlWorker&) = delete;

    // Hands a prepared request over; the worker holds it until it ends.
    void start(std::shared_ptr<Request> r);
    // Makes the worker look again at once: a request was cancelled, or its
    // buffer drained enough to resume it.
    void wake() noexcept;

private:
    using Requests = std::vector<std::shared_ptr<Request>>;
    // What one turn of the loop has to do besides driving the sockets.
    struct Turn {
        bool quit = false;
        Requests starting, ending, resuming;
    };

    // One turn after another, each phase a function of its own, until quit.
    void run();
    // With the lock: what the host's thread asked for since the last turn.
    Turn takeTurn(const Requests& active);
    void endRequests(const Requests& ending, Requests& active);
    void startRequests(const Requests& starting, Requests& active);
    void resumeRequests(const Requests& resuming);
    // libcurl reads and writes what it can; the requests it finished are settled.
    void perform(Requests& active);
    // Fails the requests whose timeouts passed and wakes a host's thread
    // that has work: how long the worker may sleep until the next deadline.
    Clock::duration judgeDeadlines(const Requests& active);
    // Takes the request's handle out of libcurl; the reply's data stays readable.
    void end(Request& r);

    Shared& shared_;
    const bool injectedClock_;
    CURLM* multi_ = nullptr;
    std::vector<std::shared_ptr<Request>> starting_; // guarded by shared_.mutex
    bool quit_ = false; // guarded by shared_.mutex
    std::thread thread_;
};

} // namespace dl::transfer_detail
