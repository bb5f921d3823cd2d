// The worker's loop over libcurl's multi handle.
#include "CurlWorker.h"

#include <algorithm>

namespace dl::transfer_detail {

namespace {

using std::chrono::milliseconds;

// The worker sleeps until a socket, libcurl's own timer or the nearest of our
// deadlines; with nothing to wait for, this long.
constexpr auto kIdlePoll = std::chrono::hours(1);
// A clock the settings inject can jump at any moment: looked at this often.
constexpr auto kInjectedClockPoll = milliseconds(50);

// The static local runs curl_global_init once per process, even when several threads arrive
// together. Its result is kept, so after a failure each later call throws too.
void startCurl()
{
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK)
        throw TransferError("The network library could not be started", TransferError::Kind::Other);
}

} // namespace

CurlWorker::CurlWorker(Shared& shared, bool injectedClock) : shared_(shared), injectedClock_(injectedClock)
{
    startCurl();
    multi_ = curl_multi_init();
    if (!multi_)
        throw TransferError("The network library could not be started", TransferError::Kind::Other);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // With the constructor unfinished, the destructor will not run, so the multi handle has to
        // be released here before the exception goes on.
        curl_multi_cleanup(multi_);
        throw;
    }
}

// The worker may be asleep for up to an hour, so it is woken after quit_ is set. The multi handle
// is freed only after the join, because the thread uses it until run() returns.
CurlWorker::~CurlWorker()
{
    {
        std::lock_guard lock(shared_.mutex);
        quit_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
}

void CurlWorker::start(std::shared_ptr<Request> r)
{
    {
        std::lock_guard lock(shared_.mutex);
        starting_.push_back(std::move(r));
    }
    // A wake-up sent while the worker is not polling is remembered by libcurl and ends the next
    // poll at once, so the request cannot be slept through.
    curl_multi_wakeup(multi_);
}

void CurlWorker::wake() noexcept { curl_multi_wakeup(multi_); }

void CurlWorker::run()
{
    Requests active;
    for (;;) {
        Turn turn = takeTurn(active);
        if (turn.quit) {
            // Easy handles have to leave the multi handle before the destructor cleans it up,
            // including requests that were queued but never started.
            for (auto& r : active)
                end(*r);
            for (auto& r : turn.starting)
                end(*r);
            return;
        }
        endRequests(turn.ending, active);
        startRequests(turn.starting, active);
        resumeRequests(turn.resuming);
        perform(active);
        Clock::duration sleep = judgeDeadlines(active);
        if (injectedClock_)
            sleep = std::min<Clock::duration>(sleep, kInjectedClockPoll);
        // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the deadline. A
        // gathering deadline already past gives a negative value, which becomes 0.
        const auto ms = std::chrono::ceil<milliseconds>(std::max(sleep, Clock::duration::zero())).count();
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(ms), nullptr);
    }
}

// Collects under one lock what this turn has to do, so that the libcurl calls acting on it run
// after the lock is released.
CurlWorker::Turn CurlWorker::takeTurn(const Requests& active)
{
    Turn turn;
    std::lock_guard lock(shared_.mutex);
    turn.quit = quit_;
    turn.starting.swap(starting_);
    const auto now = shared_.now();
    for (auto& r : active) {
        // Tested before unpauseWanted, so a request that was dropped or has finished is ended and
        // not resumed.
        if (r->cancelled || r->done) {
            turn.ending.push_back(r);
        } else if (r->unpauseWanted) {
            // Time spent paused is the host's, not a stall of the network.
            r->unpauseWanted = false;
            r->paused = false;
            r->lastByte = now;
            turn.resuming.push_back(r);
        }
    }
    return turn;
}

void CurlWorker::endRequests(const Requests& ending, Requests& active)
{
    for (auto& r : ending) {
        end(*r);
        std::erase(active, r);
    }
}

void CurlWorker::startRequests(const Requests& starting, Requests& active)
{
    for (auto& r : starting) {
        // The host may have cancelled since takeTurn() released the lock, so this is asked again
        // before libcurl gets the handle.
        bool cancelled;
        {
            std::lock_guard lock(shared_.mutex);
            cancelled = r->cancelled;
        }
        if (cancelled) {
            end(*r);
            continue;
        }
        if (curl_multi_add_handle(multi_, r->easy) != CURLM_OK) {
            std::lock_guard lock(shared_.mutex);
            r->fail("The request could not be started");
            continue;
        }
        r->inMulti = true;
        active.push_back(r);
    }
}

void CurlWorker::resumeRequests(const Requests& resuming)
{
    for (auto& r : resuming) {
        // May call the body callback right away, which may pause again.
        CURLcode rc = curl_easy_pause(r->easy, CURLPAUSE_CONT);
        if (rc != CURLE_OK) {
            std::lock_guard lock(shared_.mutex);
            r->fail(rc);
        }
    }
}

void CurlWorker::perform(Requests& active)
{
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        Request* done = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &done);
        // Copied now because libcurl's message does not outlive the removal of its handle, which
        // end() does below.
        const CURLcode result = msg->data.result;
        auto it = std::find_if(active.begin(), active.end(), [&](const auto& r) { return r.get() == done; });
        if (it == active.end())
            continue;
        // This copy keeps the request alive when its entry is erased from the active list.
        std::shared_ptr<Request> r = *it;
        {
            std::lock_guard lock(shared_.mutex);
            // A cancelled request gets no outcome recorded, but its handle is still released
            // below.
            if (!r->cancelled) {
                if (result != CURLE_OK)
                    r->fail(result);
                else
                    r->finish();
            }
        }
        end(*r);
        active.erase(it);
    }
}

// Timeouts are judged after libcurl has read what was waiting, so bytes that
// arrived while the worker did not run are no stall.
Clock::duration CurlWorker::judgeDeadlines(const Requests& active)
{
    Clock::duration sleep = kIdlePoll;
    std::lock_guard lock(shared_.mutex);
    const auto now = shared_.now();
    // Timeouts follow the clock that may be injected, while the gathering deadline follows the
    // real one, as hostWaitSince does.
    const auto real = Clock::now();
    const auto until = [&](Clock::duration d) { sleep = std::min(sleep, d); };
    for (auto& r : active) {
        if (r->cancelled || r->done || r->unpauseWanted) {
            until(Clock::duration::zero()); // ended or resumed at the next turn
            continue;
        }
        // Until the headers are final only the header deadline counts, then the gap since
        // lastByte. With a 60 s stall timeout and the last byte 45 s ago, the worker sleeps 15 s
        // at most. A paused body has no timeout.
        if (!r->headersFinal) {
            if (now >= r->headerDeadline)
                r->fail("The server did not reply within " + timeoutText(r->headerTimeout),
                        TransferError::Kind::Network);
            else
                until(r->headerDeadline - now);
        } else if (!r->paused) {
            if (now - r->lastByte >= r->stallTimeout)
                r->fail("The server stopped sending data for " + timeoutText(r->stallTimeout),
                        TransferError::Kind::Network);
            else
                until(r->lastByte + r->stallTimeout - now);
        }
        // A chunk is in and waits for the gathering deadline.
        if (r->bodyWorthWaking(real)) {
            // Keeps one wait from being signalled again on later turns; the host clears it when it
            // begins a new wait.
            r->hostWoken = true;
            shared_.wakeHost();
        } else if (r->hostWait == HostWait::Body && !r->hostWoken && r->ring.buffered() >= r->oneChunk()) {
            // A complete chunk too small to wake the host yet: if the wait began 15 ms ago, the
            // worker looks again in 25 ms.
            until(r->hostWaitSince + kGatherDeadline - real);
        }
    }
    if (quit_ || !starting_.empty())
        until(Clock::duration::zero());
    return sleep;
}

// Runs on the worker's thread only. The handle leaves the multi handle before its cleanup, as
// libcurl requires, and the cleared fields make a second call harmless.
void CurlWorker::end(Request& r)
{
    if (r.inMulti) {
        curl_multi_remove_handle(multi_, r.easy);
        r.inMulti = false;
    }
    if (r.easy) {
        curl_easy_cleanup(r.easy);
        r.easy = nullptr;
    }
}

} // namespace dl::transfer_detail
