// The baton, lent in the control's pumps and across the hand-off to the
// caller's main context.
#include "gobject/Baton.h"

#include <glib.h>

namespace dl::binding {

// The thread that holds the baton already goes one deeper without looking at the gate, so a nested
// call cannot wait for itself. Another thread waits for depth 0 and, with throughGate, for an open
// gate too.
void Baton::lock(bool throughGate)
{
    const auto me = std::this_thread::get_id();
    std::unique_lock l(m_);
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return;
    }
    // Counted while it waits so that take() can see it and let it go first.
    ++waiting_;
    cv_.wait(l, [&] { return depth_ == 0 && !(throughGate && gated_); });
    --waiting_;
    owner_ = me;
    depth_ = 1;
}

void Baton::unlock()
{
    std::lock_guard l(m_);
    if (--depth_ == 0)
        cv_.notify_all();
}

// Opens the gate as well: the first lending ends the closed time. A depth of 2 returns 2, and
// take(2) then needs two unlock() calls again.
int Baton::release()
{
    std::lock_guard l(m_);
    const int depth = depth_;
    depth_ = 0;
    gated_ = false;
    cv_.notify_all();
    return depth;
}

void Baton::take(int depth)
{
    std::unique_lock l(m_);
    // Waits behind those in lock(), gated ones included; the unlock() of the last one wakes this.
    cv_.wait(l, [&] { return depth_ == 0 && waiting_ == 0; });
    owner_ = std::this_thread::get_id();
    depth_ = depth;
}

void Baton::closeGate()
{
    std::lock_guard l(m_);
    gated_ = true;
}

void Baton::openGate()
{
    std::lock_guard l(m_);
    gated_ = false;
    cv_.notify_all();
}

void LendingServices::pumpMessages(int maxWaitMs)
{
    const int depth = baton_.release();
    inner_.pumpMessages(maxWaitMs);
    baton_.take(depth);
}

void LendingServices::pumpUntilReadable(int fd, int maxWaitMs)
{
    const int depth = baton_.release();
    inner_.pumpUntilReadable(fd, maxWaitMs);
    baton_.take(depth);
}

void HandOff::enter(GMainContext* callerContext)
{
    context_ = callerContext;
    worker_ = callerContext ? std::this_thread::get_id() : std::thread::id();
}

void HandOff::leave()
{
    context_ = nullptr;
    worker_ = {};
}

void HandOff::run(const std::function<void()>& fn)
{
    if (!context_ || std::this_thread::get_id() != worker_) {
        fn();
        return;
    }
    // Lives on this stack, which holds because run() does not return before done is set.
    struct Call {
        const std::function<void()>* fn;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } call{&fn, {}, {}, false};
    // Lent before the handler can start, since its calls into the control need the baton.
    const int depth = baton_.release();
    // A source of its own, never g_main_context_invoke(): that runs the
    // function here when the caller's thread is not iterating just now.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            try {
                (*c->fn)();
            } catch (...) {
                // An exception must not cross GLib's C frames, and done must still be set or the
                // worker waits forever.
                g_warning("Downloader.DownLoad: a handler failed");
            }
            std::lock_guard l(c->m);
            c->done = true;
            // Notified under the lock, so the worker cannot destroy the Call before this is
            // through with it.
            c->cv.notify_one();
            return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
    {
        std::unique_lock l(call.m);
        call.cv.wait(l, [&] { return call.done; });
    }
    baton_.take(depth);
}

} // namespace dl::binding
