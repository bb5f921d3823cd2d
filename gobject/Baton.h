// The right to call into the control, and the places it is lent out.
//
// One thread at a time speaks to the control: whoever holds the baton. A
// blocking method keeps it on the caller's thread and lends it out only in
// the control's pumps. An _async method runs the control on a thread of its
// own, which iterates a main context of its own in the control's pumps, so
// the caller's main context is never iterated inside anything; it lends the
// baton in every pump and while the caller's thread runs the handlers of an
// event, which the worker hands over and waits for, so that a handler still
// runs to its end before the control goes on.
#pragma once

#include "gobject/GLibServices.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;

namespace dl::binding {

// Recursive for its owner (a handler nested in a blocking method calls in
// again), and fair at a hand-back, so that a thread waiting for it gets its
// turn at every pump.
//
// Its gate keeps those that change settings out from an _async call until
// its worker first lends the baton out: by then the control has read what
// the call was made with.
class Baton {
public:
    // `throughGate`: wait for the gate too.
    void lock(bool throughGate = false);
    void unlock();
    // Lets go of it whatever the depth; take() it back with what this returns.
    int release();
    void take(int depth);
    void closeGate();
    void openGate();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::thread::id owner_;
    int depth_ = 0;
    int waiting_ = 0;
    bool gated_ = false;
};

struct BatonHeld {
    explicit BatonHeld(Baton& b, bool throughGate = false) : b_(b) { b_.lock(throughGate); }
    ~BatonHeld() { b_.unlock(); }
    BatonHeld(const BatonHeld&) = delete;
    BatonHeld& operator=(const BatonHeld&) = delete;
    Baton& b_;
};

// The services the control pumps: GLib's, with the baton lent out while
// the pump runs. Its waits sleep on the transfer's descriptor, not on a
// timer that looks every few milliseconds.
class LendingServices final : public PlatformServices, public ReadableWait {
public:
    LendingServices(glib::BoxHandlers handlers, Baton& baton) : inner_(std::move(handlers)), baton_(baton) {}
    bool canAsk() override { return inner_.canAsk(); }
    void pumpMessages(int maxWaitMs) override;
    void pumpUntilReadable(int fd, int maxWaitMs) override;
    int messageBox(std::u16string_view text, std::u16string_view title, int style) override
    {
        return inner_.messageBox(text, title, style);
    }
    std::u16string inputBox(std::u16string_view prompt, std::u16string_view title,
                            std::u16string_view defaultAnswer) override
    {
        return inner_.inputBox(prompt, title, defaultAnswer);
    }
    float clockSeconds() override { return inner_.clockSeconds(); }
    ConnectionState connectionState() override { return inner_.connectionState(); }

private:
    glib::GLibServices inner_;
    Baton& baton_;
};

// What the thread that runs a long method has the caller's thread do.
class HandOff {
public:
    explicit HandOff(Baton& baton) : baton_(baton) {}
    // With the baton, on the thread that runs the method: `callerContext`
    // is the caller's when this is an _async call's worker, else null.
    void enter(GMainContext* callerContext);
    void leave();
    // With the baton: runs `fn` on the caller's thread, at once when this is
    // it, else handed to the caller's main context while this worker waits
    // without the baton.
    void run(const std::function<void()>& fn);

private:
    Baton& baton_;
    GMainContext* context_ = nullptr;
    std::thread::id worker_;
};

} // namespace dl::binding
