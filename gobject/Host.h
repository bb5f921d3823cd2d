// The host of the registered DownLoad control: it holds the control through
// the typed client, which creates it by name, sites it and hears its events
// and notices, and it runs the control's methods with the baton. Every call
// into the control is made here; nothing of the control's own code is linked
// in. What the host has to tell, it tells a HostSink: the host knows nothing
// of the object that presents it.
#pragma once

#include "downloader/DownLoadClient.h"
#include "gobject/Baton.h"
#include "gobject/MemberTables.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dl::binding {

// The side of the object that presents the host. Texts are UTF-8.
class HostSink {
public:
    // Asked on whichever thread runs the control.
    virtual bool listensTo(Event event) = 0;
    // Whether somebody is told when `prop` changes (a notify handler or a binding).
    virtual bool watches(Prop prop) = 0;
    // Whether both boxes have somebody to answer them.
    virtual bool answersBoxes() = 0;

    // Told on the caller's thread.
    virtual void changed(Prop prop) = 0;
    virtual void raised(Event event, std::int32_t number, const std::string& text) = 0;
    virtual void progress(std::int64_t received, std::int64_t total) = 0;
    // Nullopt: nobody answered.
    virtual std::optional<int> messageBox(const std::string& text, const std::string& title, int style) = 0;
    virtual std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                                const std::string& defaultAnswer) = 0;

protected:
    ~HostSink() = default;
};

enum class LongMethod { GetFileInformation, DownLoad, DLResume };

// Why a long method did not run or failed.
struct Failure {
    enum class Code {
        Create, // no control: it cannot be made, or the object was disposed
        Pending, // another long method runs
        Cancelled,
        File,
        Network,
        Tls,
        Server,
        Other,
    };
    Code code;
    std::string message;
};

class Host final : private DownLoadEvents {
public:
    explicit Host(HostSink& sink);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Creates and sites the control, once; false with `error()` set on failure.
    bool create();
    // Lets the control go; while a method runs, it ends as a cancel and the
    // control goes when it returns. No control is made after it.
    void detach();
    const std::string& error() const { return error_; }

    // The control's properties; a control that cannot be made reads as empty.
    std::string text(Prop prop);
    std::optional<std::int32_t> number(Prop prop);
    std::optional<std::int64_t> number64(Prop prop);
    bool flag(Prop prop);
    std::int64_t size(Prop prop);
    void setText(Prop prop, std::string_view utf8);
    void setNumber(Prop prop, std::int32_t value);
    void setNumber64(Prop prop, std::int64_t value);
    void setFlag(Prop prop, bool value);

    // The short methods.
    void cancel();
    void pause(bool pause);

    // Claims the object for a long method; a failure when it cannot run now.
    std::optional<Failure> begin();
    // After begin(), for a call that a worker thread is to run.
    void willRunElsewhere() { baton_.closeGate(); }
    // Runs a long method on this thread, which begin() claimed the object
    // for. `callerContext` is the caller's when this is a worker thread of
    // an _async call, else null; `cancelRequested` says whether the caller
    // gave up on the call.
    std::optional<Failure> run(LongMethod method, GMainContext* callerContext,
                               const std::function<bool()>& cancelRequested);
    // Without the baton: gives back what begin() claimed.
    void end();
    // The running long method is to end as a cancel does, a pause included.
    void stop();

    // Throw std::runtime_error with the reason.
    void loadBag(const std::filesystem::path& path);
    void saveBag(const std::filesystem::path& path);

private:
    // Read-only properties that changed, in the order of Prop: a set of
    // bits, since the events that look for them come after every chunk.
    class PropSet {
    public:
        void add(Prop p) { bits_.set(indexOf(p)); }
        bool empty() const { return bits_.none(); }
        template <class F>
        void forEach(F&& f) const
        {
            for (std::size_t i = 0; i < bits_.size(); ++i)
                if (bits_.test(i))
                    f(static_cast<Prop>(i));
        }

    private:
        std::bitset<kKeyCount<Prop>> bits_;
    };

    // What one event hands to the caller's thread.
    struct Delivery {
        PropSet notify;
        std::optional<Event> event;
        std::int32_t number = 0;
        std::string text;
        bool progress = false;
        std::int64_t received = 0, total = 0;
        bool empty() const { return notify.empty() && !event && !progress; }
    };

    // The control's events, on the thread that runs the control, with the baton.
    void onDLComplete() override { heard(Event::DLComplete); }
    void onDLError(std::u16string_view description) override { heard(Event::DLError, 0, description); }
    void onDLECode(std::int32_t code) override { heard(Event::DLECode, code); }
    void onRecievedBytes(std::int32_t& count, std::int64_t whole) override
    {
        heard(Event::RecievedBytes, count, {}, whole);
    }
    void onPercent(std::int32_t percent) override { heard(Event::Percent, percent); }
    void onStatusChange(std::u16string_view status) override { heard(Event::StatusChange, 0, status); }
    void onRate(std::u16string_view rate) override { heard(Event::Rate, 0, rate); }
    void onTimeLeft(std::u16string_view timeLeft) override { heard(Event::TimeLeft, 0, timeLeft); }
    void onConnectionState(std::u16string_view state) override { heard(Event::ConnectionState, 0, state); }
    // A setter's notice, on the thread that called it, or one the control
    // sends itself during a method, on the worker's.
    void onPropertyChanged(DownLoadProperty property) override;

    void heard(Event event, std::int32_t number = 0, std::u16string_view text = {}, std::int64_t whole = 0);
    bool ready() { return create(); }
    com::Variant get(Prop prop);
    void let(Prop prop, com::Variant v);
    void callShort(const std::function<void(DownLoadClient&)>& call);
    com::Variant getHeld(Prop prop);
    std::int64_t sizeHeld(Prop prop);
    com::Variant readHeld(Prop prop);
    // `all`: also the properties nobody watches, which are otherwise not
    // read: after every event that would cost the control a read of each.
    PropSet refreshReadOnly(bool all = false);
    void progressDue(Delivery& d, bool atEnd);
    void deliver(const Delivery& d);
    void notifyAll(const PropSet& props);
    void stopRunning();
    std::optional<Failure> outcome(LongMethod method, CallResult result, com::HResult answer,
                                   const std::function<bool()>& cancelRequested);
    void release();
    bool answered();
    bool canAsk() { return stopping_ || answered(); }
    std::optional<int> messageBox(std::u16string_view text, std::u16string_view title, int style);
    std::optional<std::u16string> inputBox(std::u16string_view prompt, std::u16string_view title,
                                           std::u16string_view defaultAnswer);

    HostSink& sink_;
    Baton baton_;
    LendingServices services_;
    HandOff handOff_;
    std::optional<DownLoadClient> client_; // none before create() and once let go; never an empty one
    std::string error_;
    bool tried_ = false;
    bool has64_ = false; // the control counts in 64 bits
    std::array<com::Variant, kKeyCount<Prop>> readOnly_; // as last notified; writable ones unused

    // The long method under way; written by the thread that runs it, with the baton.
    std::atomic<bool> busy_{false};
    bool running_ = false;
    bool stopping_ = false; // disposed or its caller gave up
    bool disposed_ = false;
    std::int32_t code_ = 0;
    bool completed_ = false;
    std::u16string dlError_;
    std::int64_t received_ = -1, shownReceived_ = -1, shownTotal_ = -1, lastProgressUs_ = 0;
};

} // namespace dl::binding
