// DownloaderDownLoad: a host of the registered DownLoad control that presents
// it as a GObject. Properties, methods and events go through the control's
// dispatch and event interfaces by their identifiers; nothing of the control's
// own code is linked in.
//
// One thread at a time speaks to the control: whoever holds the baton. A
// blocking method keeps it on the caller's thread and lends it out only in
// the control's pumps. An _async method runs the control on a thread of its
// own, which iterates a main context of its own in the control's pumps, so
// the caller's main context is never iterated inside anything; it lends the
// baton in every pump and while the caller's thread runs the handlers of an
// event, which the worker hands over and waits for, so that a handler still
// runs to its end before the control goes on.
#include "gobject/downloader-gobject.h"

#include "downloader/Identifiers.h"
#include "gobject/GLibServices.h"
#include "downloader/Component.h"
#include "downloader/PropertyBag.h"
#include "downloader/Registry.h"
#include "downloader/Text.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace dl;
using namespace dl::com;

namespace {

enum Prop {
    PROP_0,
    PROP_URL,
    PROP_CHUNK,
    PROP_SAVE_LOCATION,
    PROP_KEEP_TYPE,
    PROP_ONLINE_CHECK,
    PROP_PROMPT_OVERWRITE,
    PROP_ROLLBACK,
    PROP_IN_DL,
    PROP_A_RESUME,
    PROP_C_PAUSE,
    PROP_C_CANCEL,
    PROP_RESUME_SUPPORTED,
    PROP_CONNECTED,
    PROP_FILE_EXISTS,
    PROP_FILE_SIZE,
    PROP_BYTES_RECEIVED,
    PROP_ERROR_CAUSE,
    PROP_ERROR_KIND,
    N_PROPS
};

// Size: a 64-bit figure, read from the control's 64-bit member when it has
// one and from its Long member (or the last event's figure) when not.
enum class Kind { Text, Long, Flag, Size };

struct PropInfo {
    const char* name;
    DispId id;
    Kind kind;
    bool writable;
    bool persisted;
    const char* blurb;
    gint64 minimum, maximum, fallback; // the control's range and default (Long and Size)
    const char* text; // the control's default (Text)
};

constexpr gint64 kLongMin = G_MININT32, kLongMax = G_MAXINT32;

// In the order of the enum above, from PROP_URL.
constexpr std::array<PropInfo, N_PROPS - 1> kProps{{
    {"url", ids::disp::kUrl, Kind::Text, true, true, "Address of the file to fetch", 0, 0, 0, DL_DEFAULT_URL},
    {"chunk", ids::disp::kChunk, Kind::Long, true, true, "Bytes asked per read", kLongMin, kLongMax, 1024, nullptr},
    {"save-location", ids::disp::kSaveLocation, Kind::Text, true, true, "Path of the file to write", 0, 0, 0,
     "C:\\File1.tmp"},
    {"keep-type", ids::disp::kKeepType, Kind::Flag, true, true, "Give the file the address's extension", 0, 0, 0,
     nullptr},
    {"online-check", ids::disp::kOnlineCheck, Kind::Flag, true, true, "Test the connection first", 0, 0, 0, nullptr},
    {"prompt-overwrite", ids::disp::kPromptOverwrite, Kind::Flag, true, true, "Ask before replacing a file", 0, 0, 0,
     nullptr},
    {"rollback", ids::disp::kRollback, Kind::Long, true, false, "A number kept for the host", kLongMin, kLongMax, 0,
     nullptr},
    {"in-dl", ids::disp::kInDL, Kind::Flag, false, false, "A download loop is writing", 0, 0, 0, nullptr},
    {"a-resume", ids::disp::kAResume, Kind::Flag, false, false, "The server can resume", 0, 0, 0, nullptr},
    {"c-pause", ids::disp::kCPause, Kind::Flag, false, false, "A pause is requested", 0, 0, 0, nullptr},
    {"c-cancel", ids::disp::kCCancel, Kind::Flag, false, false, "A cancel is requested", 0, 0, 0, nullptr},
    {"resume-supported", ids::disp::kResumeSupported, Kind::Flag, false, false, "The server can resume", 0, 0, 0,
     nullptr},
    {"connected", ids::disp::kConnected, Kind::Flag, false, false, "Result of the connection test", 0, 0, 0, nullptr},
    {"file-exists", ids::disp::kFileExists, Kind::Flag, false, false, "The header request found the file", 0, 0, 0,
     nullptr},
    {"file-size", ids::disp::kFileSize64, Kind::Size, false, false, "Size of the remote file, 0 when unknown", 0,
     G_MAXINT64, 0, nullptr},
    {"bytes-received", ids::disp::kBytesWritten64, Kind::Size, false, false, "Bytes of the file written so far", 0,
     G_MAXINT64, 0, nullptr},
    {"error-cause", ids::disp::kErrorCause, Kind::Text, false, false, "Why the last long method failed", 0, 0, 0, ""},
    {"error-kind", ids::disp::kErrorKind, Kind::Long, false, false, "What kind of failure that was", 0, 6, 0, nullptr},
}};

enum Signal {
    SIG_DL_COMPLETE,
    SIG_DL_ERROR,
    SIG_DL_ECODE,
    SIG_RECIEVED_BYTES,
    SIG_PERCENT,
    SIG_STATUS_CHANGE,
    SIG_RATE,
    SIG_TIME_LEFT,
    SIG_CONNECTION_STATE,
    SIG_MESSAGE_BOX,
    SIG_INPUT_BOX,
    SIG_PROGRESS,
    N_SIGNALS
};

struct EventInfo {
    DispId id;
    const char* name;
    GType arg; // G_TYPE_NONE: no argument
};

constexpr std::array<EventInfo, 9> kEvents{{
    {ids::event::kDLComplete, "dl-complete", G_TYPE_NONE},
    {ids::event::kDLError, "dl-error", G_TYPE_STRING},
    {ids::event::kDLECode, "dl-ecode", G_TYPE_INT},
    {ids::event::kRecievedBytes, "recieved-bytes", G_TYPE_INT},
    {ids::event::kPercent, "percent", G_TYPE_INT},
    {ids::event::kStatusChange, "status-change", G_TYPE_STRING},
    {ids::event::kRate, "rate", G_TYPE_STRING},
    {ids::event::kTimeLeft, "time-left", G_TYPE_STRING},
    {ids::event::kConnectionState, "connection-state", G_TYPE_STRING},
}};

constexpr std::int32_t kCodeCancelled = 4;
constexpr gint64 kProgressGapUs = 100000; // about ten a second

GParamSpec* g_props[N_PROPS];
guint g_signals[N_SIGNALS];

// The right to call into the control: recursive for its owner (a handler
// nested in a blocking method calls in again), and fair at a hand-back, so
// that a thread waiting for it gets its turn at every pump.
//
// Its gate keeps those that change settings out from an _async call until
// its worker first lends the baton out: by then the control has read what
// the call was made with.
class Baton {
public:
    // `throughGate`: wait for the gate too.
    void lock(bool throughGate = false)
    {
        const auto me = std::this_thread::get_id();
        std::unique_lock l(m_);
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return;
        }
        ++waiting_;
        cv_.wait(l, [&] { return depth_ == 0 && !(throughGate && gated_); });
        --waiting_;
        owner_ = me;
        depth_ = 1;
    }
    void unlock()
    {
        std::lock_guard l(m_);
        if (--depth_ == 0)
            cv_.notify_all();
    }
    // Lets go of it whatever the depth; take() it back with what this returns.
    int release()
    {
        std::lock_guard l(m_);
        const int depth = depth_;
        depth_ = 0;
        gated_ = false;
        cv_.notify_all();
        return depth;
    }
    void closeGate()
    {
        std::lock_guard l(m_);
        gated_ = true;
    }
    void openGate()
    {
        std::lock_guard l(m_);
        gated_ = false;
        cv_.notify_all();
    }
    void take(int depth)
    {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return depth_ == 0 && waiting_ == 0; });
        owner_ = std::this_thread::get_id();
        depth_ = depth;
    }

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

// The command that registers the control: beside a build tree's binding the
// built server, else the installed one.
std::string registerHint()
{
    namespace fs = std::filesystem;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&registerHint), &info) != 0 && info.dli_fname) {
        std::error_code ec;
        const fs::path built = fs::path(info.dli_fname).parent_path().parent_path() / "server";
        if (fs::exists(built / "dlreg", ec))
            return (built / "dlreg").string() + " " + (built / "libDownloader.so").string();
    }
    return std::string("dlreg ") + DL_INSTALLED_CONTROL;
}

// The services the control pumps: GLib's, with the baton lent out while
// the pump runs. Its waits sleep on the transfer's descriptor, not on a
// timer that looks every few milliseconds.
class PumpServices final : public PlatformServices, public ReadableWait {
public:
    PumpServices(glib::BoxHandlers handlers, Baton& baton) : inner_(std::move(handlers)), baton_(baton) {}
    bool canAsk() override { return inner_.canAsk(); }
    void pumpMessages(int maxWaitMs) override
    {
        const int depth = baton_.release();
        inner_.pumpMessages(maxWaitMs);
        baton_.take(depth);
    }
    void pumpUntilReadable(int fd, int maxWaitMs) override
    {
        const int depth = baton_.release();
        inner_.pumpUntilReadable(fd, maxWaitMs);
        baton_.take(depth);
    }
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

// What one event hands to the caller's thread.
struct Delivery {
    std::vector<GParamSpec*> notify;
    int signal = -1; // index into kEvents
    gint number = 0;
    std::string text;
    bool progress = false;
    gint64 received = 0, total = 0;
    bool empty() const { return notify.empty() && signal < 0 && !progress; }
};

// Every reference and the object's back pointer live here, so that the C
// struct stays plain data.
class Host final : public ControlSite, public EventSink, public PropertyNotifySink {
public:
    explicit Host(GObject* owner)
        : owner_(owner),
          services_(glib::BoxHandlers{[this] { return canAsk(); },
                                      [this](auto t, auto c, int s) { return messageBox(t, c, s); },
                                      [this](auto p, auto c, auto d) { return inputBox(p, c, d); }},
                    baton_)
    {}

    ~Host() { detach(); }

    // Creates and sites the control, once; false with `error()` set on failure.
    bool create()
    {
        if (tried_)
            return static_cast<bool>(control_) || running_;
        tried_ = true;
        BatonHeld held(baton_);
        const CreateResult r = createInstance(ids::kProgIdDownLoad, ids::kIidDownLoad, control_.put());
        if (!hr::succeeded(r.hr) || !control_) {
            error_ = (r.error.empty() ? std::string("cannot create ") + ids::kProgIdDownLoad : r.error) +
                     "; register the control with: " + registerHint();
            control_ = {};
            return false;
        }
        site_ = control_.query<Control>(kIidControl);
        persist_ = control_.query<PersistPropertyBag>(kIidPersistPropertyBag);
        if (!site_ || !persist_) {
            error_ = std::string("the registered ") + ids::kProgIdDownLoad + " does not offer the hosting interfaces";
            site_ = {};
            persist_ = {};
            control_ = {};
            return false;
        }
        // Sited first, so the control never falls back on services of its own.
        site_->setClientSite(this);
        site_->advise(this);
        site_->adviseNotify(this);
        persist_->initNew();
        Variant probe;
        has64_ = hr::succeeded(control_->invoke(ids::disp::kFileSize64, InvokeKind::Get, {}, &probe));
        refreshReadOnly();
        return true;
    }

    // Lets the control go; while a method runs, it ends as a cancel and the
    // control goes when it returns. No control is made after it.
    void detach()
    {
        BatonHeld held(baton_);
        disposed_ = true;
        tried_ = true;
        error_ = std::string("this ") + ids::kProgIdDownLoad + " was disposed";
        if (running_) {
            stopRunning();
            return;
        }
        release();
    }

    const std::string& error() const { return error_; }
    bool ready() { return create(); }

    Variant get(DispId id)
    {
        if (!ready())
            return {};
        BatonHeld held(baton_);
        return getHeld(id);
    }
    void let(DispId id, Variant v)
    {
        if (!ready())
            return;
        BatonHeld held(baton_, true);
        if (control_)
            control_->invoke(id, InvokeKind::Let, {&v, 1}, nullptr);
    }
    // A short method (Cancel, Pause).
    void call(DispId id, std::span<Variant> args = {})
    {
        if (!ready())
            return;
        std::vector<GParamSpec*> changed;
        {
            // A cancel made once an _async call returned is made during it.
            BatonHeld held(baton_, true);
            if (!control_)
                return;
            const Ptr<Dispatch> control = control_; // a handler may dispose the object
            control->invoke(id, InvokeKind::Method, args, nullptr);
            changed = refreshReadOnly();
        }
        notifyAll(changed);
    }

    gint64 size(std::size_t index)
    {
        if (!ready())
            return 0;
        BatonHeld held(baton_);
        return sizeHeld(index);
    }

    // Claims the object for a long method; false with `error` set when it
    // cannot run now.
    bool begin(GCancellable* cancellable, GError** error)
    {
        if (!ready()) {
            g_set_error_literal(error, DOWNLOADER_ERROR, DOWNLOADER_ERROR_CREATE, error_.c_str());
            return false;
        }
        if (busy_.exchange(true)) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PENDING,
                                "another long method of this Downloader.DownLoad is running");
            return false;
        }
        if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
            busy_ = false;
            return false;
        }
        if (cancellable) {
            cancellable_ = static_cast<GCancellable*>(g_object_ref(cancellable));
            cancelHandler_ = g_cancellable_connect(
                cancellable, G_CALLBACK(+[](GCancellable*, gpointer host) { static_cast<Host*>(host)->cancelled(); }),
                this, nullptr);
        }
        return true;
    }

    // Runs a long method on this thread, which begin() claimed the object
    // for; false with `error` set when it failed. `context` is the caller's
    // when this is a worker thread of an _async call, else null.
    bool run(DispId id, GMainContext* context, GError** error)
    {
        // Whatever happens here, no setter waits for this call for good.
        struct OpenGate {
            Baton& baton;
            ~OpenGate() { baton.openGate(); }
        } gate{baton_};
        GError* failure = nullptr;
        {
            BatonHeld held(baton_);
            hostContext_ = context;
            worker_ = context ? std::this_thread::get_id() : std::thread::id();
            running_ = true;
            stopping_ = false;
            code_ = 0;
            completed_ = false;
            dlError_.clear();
            shownReceived_ = shownTotal_ = received_ = -1;
            lastProgressUs_ = 0;
            HResult h = hr::kOk;
            const Ptr<Dispatch> control = control_; // a handler may dispose the object
            if (cancellable_ && g_cancellable_is_cancelled(cancellable_)) {
                code_ = kCodeCancelled;
            } else if (control) {
                Variant on{kTrue};
                control->invoke(ids::disp::kAnySize, InvokeKind::Let, {&on, 1}, nullptr);
                h = control->invoke(id, InvokeKind::Method, {}, nullptr);
            }
            // The end: what changed, and the final figures.
            Delivery last;
            if (!disposed_ && control_) {
                last.notify = refreshReadOnly();
                if (id != ids::disp::kGetFileInformation && received_ >= 0)
                    progressDue(last, true);
            }
            if (!last.empty())
                onHostThread([&] { deliver(last); });
            failure = outcome(id, h);
            running_ = false;
            hostContext_ = nullptr;
            worker_ = {};
            if (disposed_)
                release();
        }
        end();
        if (!failure)
            return true;
        g_propagate_error(error, failure);
        return false;
    }

    // After begin(), for a call that a worker thread is to run.
    void willRunElsewhere() { baton_.closeGate(); }

    // Gives back what begin() claimed, when nothing could be run.
    void abandon() { end(); }

    // ControlSite
    PlatformServices* services() override { return &services_; }

    // EventSink, on the thread that runs the control, with the baton.
    void onEvent(DispId id, std::span<Variant> args) override
    {
        std::size_t i = 0;
        while (i < kEvents.size() && kEvents[i].id != id)
            ++i;
        if (i == kEvents.size())
            return;
        const gint number = args.empty() ? 0 : args[0].toLong().value_or(0);
        if (id == ids::event::kDLECode && code_ == 0)
            code_ = number;
        if (id == ids::event::kDLComplete)
            completed_ = true;
        if (id == ids::event::kDLError && !args.empty())
            dlError_ = args[0].toText();
        if (disposed_)
            return; // nobody to tell
        Delivery d;
        d.notify = refreshReadOnly();
        if (g_signal_has_handler_pending(owner_, g_signals[SIG_DL_COMPLETE + i], 0, FALSE)) {
            d.signal = static_cast<int>(i);
            d.number = number;
            if (kEvents[i].arg == G_TYPE_STRING && !args.empty())
                d.text = toUtf8(args[0].toText());
        }
        if (id == ids::event::kRecievedBytes) {
            received_ = has64_ ? getHeld(ids::disp::kBytesWritten64).toInt64().value_or(number) : number;
            progressDue(d, false);
        }
        if (!d.empty())
            onHostThread([&] { deliver(d); });
    }

    // PropertyNotifySink: a setter's notice, on the thread that called it,
    // or one the control sends itself during a method, on the worker's.
    void onChanged(DispId id, std::u16string_view) override
    {
        for (std::size_t i = 0; i < kProps.size(); ++i)
            if (kProps[i].id == id)
                onHostThread([&] { g_object_notify_by_pspec(owner_, g_props[PROP_URL + i]); });
    }

    // Throws std::runtime_error with the reason.
    void loadBag(const std::filesystem::path& path)
    {
        // What is there but no regular file, the reader names as what it is.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && !ec)
            throw std::runtime_error("no property bag file " + path.string());
        MemoryPropertyBag bag = loadPropertyBagFile(path);
        if (!ready())
            throw std::runtime_error(error_);
        BatonHeld held(baton_, true);
        // A bag the control refuses leaves it with a new control's settings,
        // unnotified: an error here keeps the object's own instead.
        MemoryPropertyBag before;
        if (persist_)
            persist_->save(before);
        if (!persist_ || !hr::succeeded(persist_->load(bag))) {
            if (persist_)
                persist_->load(before);
            // The control names the value it refused.
            std::string why;
            for (const auto& refused : bag.errors())
                why += (why.empty() ? ": " : "; ") + printable(refused.second);
            throw std::runtime_error("the control cannot be loaded from " + path.string() + why);
        }
    }
    void saveBag(const std::filesystem::path& path)
    {
        if (!ready())
            throw std::runtime_error(error_);
        MemoryPropertyBag bag;
        {
            BatonHeld held(baton_);
            if (!persist_ || !hr::succeeded(persist_->save(bag)))
                throw std::runtime_error("the control cannot be saved");
        }
        savePropertyBagFile(path, bag);
    }

private:
    Variant getHeld(DispId id)
    {
        Variant v;
        if (!control_ || !hr::succeeded(control_->invoke(id, InvokeKind::Get, {}, &v)))
            return {};
        return v;
    }

    gint64 sizeHeld(std::size_t index)
    {
        const PropInfo& p = kProps[index];
        if (has64_)
            return std::max<gint64>(getHeld(p.id).toInt64().value_or(0), 0); // -1: unknown
        if (p.id == ids::disp::kFileSize64)
            return std::max<gint64>(getHeld(ids::disp::kFileSize).toLong().value_or(0), 0);
        return std::max<gint64>(received_, 0);
    }

    Variant readHeld(std::size_t index)
    {
        return kProps[index].kind == Kind::Size ? Variant(static_cast<std::int64_t>(sizeHeld(index)))
                                                : getHeld(kProps[index].id);
    }

    // The control announces only what a setter changed; what its methods
    // change is found by looking, at every event and after every method, so
    // that a binding to a read-only property follows it too.
    std::vector<GParamSpec*> refreshReadOnly()
    {
        std::vector<GParamSpec*> changed;
        for (std::size_t i = 0; i < kProps.size() && control_; ++i) {
            if (kProps[i].writable)
                continue;
            Variant now = readHeld(i);
            if (now == readOnly_[i])
                continue;
            readOnly_[i] = std::move(now);
            changed.push_back(g_props[PROP_URL + i]);
        }
        return changed;
    }

    // A progress figure goes out when it changed, no sooner than the gap
    // after the last one; at the end whatever the gap.
    void progressDue(Delivery& d, bool atEnd)
    {
        const gint64 total = sizeHeld(PROP_FILE_SIZE - PROP_URL);
        const gint64 received = std::max<gint64>(received_, 0);
        if (received == shownReceived_ && total == shownTotal_)
            return;
        const gint64 now = g_get_monotonic_time();
        if (!atEnd && lastProgressUs_ != 0 && now - lastProgressUs_ < kProgressGapUs)
            return;
        lastProgressUs_ = now;
        shownReceived_ = received;
        shownTotal_ = total;
        d.progress = true;
        d.received = received;
        d.total = total;
    }

    // On the caller's thread: its handlers.
    void deliver(const Delivery& d)
    {
        notifyAll(d.notify);
        if (d.signal >= 0) {
            const guint signal = g_signals[SIG_DL_COMPLETE + static_cast<std::size_t>(d.signal)];
            const GType arg = kEvents[static_cast<std::size_t>(d.signal)].arg;
            if (arg == G_TYPE_NONE)
                g_signal_emit(owner_, signal, 0);
            else if (arg == G_TYPE_INT)
                g_signal_emit(owner_, signal, 0, d.number);
            else
                g_signal_emit(owner_, signal, 0, d.text.c_str());
        }
        if (d.progress)
            g_signal_emit(owner_, g_signals[SIG_PROGRESS], 0, d.received, d.total);
    }

    void notifyAll(const std::vector<GParamSpec*>& specs)
    {
        for (GParamSpec* spec : specs)
            g_object_notify_by_pspec(owner_, spec);
    }

    // Runs `fn` on the caller's thread: at once when this is it, else handed
    // to the caller's main context while this worker waits without the baton.
    void onHostThread(const std::function<void()>& fn)
    {
        if (!hostContext_ || std::this_thread::get_id() != worker_) {
            fn();
            return;
        }
        struct Call {
            const std::function<void()>* fn;
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        } call{&fn, {}, {}, false};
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
                    g_warning("Downloader.DownLoad: a handler failed");
                }
                std::lock_guard l(c->m);
                c->done = true;
                c->cv.notify_one();
                return G_SOURCE_REMOVE;
            },
            &call, nullptr);
        g_source_attach(source, hostContext_);
        g_source_unref(source);
        {
            std::unique_lock l(call.m);
            call.cv.wait(l, [&] { return call.done; });
        }
        baton_.take(depth);
    }

    // With the baton: the running method is to end as a cancel does, a
    // pause included.
    void stopRunning()
    {
        if (!running_ || !control_)
            return;
        stopping_ = true;
        const Ptr<Dispatch> control = control_;
        Variant go{kFalse};
        control->invoke(ids::disp::kPause, InvokeKind::Method, {&go, 1}, nullptr);
        // Abandon ends a wait for headers too, which Cancel sits out; an
        // older control has only Cancel.
        if (control->invoke(ids::disp::kAbandon, InvokeKind::Method, {}, nullptr) == hr::kMemberNotFound)
            control->invoke(ids::disp::kCancel, InvokeKind::Method, {}, nullptr);
    }

    void cancelled()
    {
        BatonHeld held(baton_);
        stopRunning();
    }

    // With the baton: the error of the method that just returned, or null.
    GError* outcome(DispId id, HResult h)
    {
        if (h == hr::kBusy)
            return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PENDING,
                                       "the control refused the call: another long method of it is running");
        if (!hr::succeeded(h))
            return g_error_new(DOWNLOADER_ERROR, DOWNLOADER_ERROR_OTHER, "the control refused the call (0x%08X)",
                               static_cast<unsigned>(h));
        if (cancellable_ && g_cancellable_is_cancelled(cancellable_) && !(completed_ && code_ == 0))
            return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Cancelled");
        if (code_ == 0 && (completed_ || id == ids::disp::kGetFileInformation))
            return nullptr;
        // A cancel made while no download ran stays with the control, whose
        // next download returns at once without a word: a cancel all the same.
        if (!disposed_ && code_ == 0 && !completed_ &&
            getHeld(ids::disp::kCCancel).toFlag().value_or(kFalse).value != 0)
            return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                       "Cancelled before it began: a cancel made while no download ran holds until "
                                       "get_file_information() runs");
        const std::string cause = printable(getHeld(ids::disp::kErrorCause).toText());
        const std::int32_t kind = getHeld(ids::disp::kErrorKind).toLong().value_or(0);
        if (code_ == kCodeCancelled || kind == ids::error_kind::kCancelled || (disposed_ && code_ == 0))
            return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, cause.empty() ? "Cancelled" : cause.c_str());
        std::string message = cause;
        if (message.empty())
            message = printable(dlError_);
        if (message.empty())
            message = code_ != 0 ? "failed with error code " + std::to_string(code_) : "the download did not complete";
        DownloaderError code = DOWNLOADER_ERROR_OTHER;
        switch (kind) {
        case ids::error_kind::kFile: code = DOWNLOADER_ERROR_FILE; break;
        case ids::error_kind::kNetwork: code = DOWNLOADER_ERROR_NETWORK; break;
        case ids::error_kind::kTls: code = DOWNLOADER_ERROR_TLS; break;
        case ids::error_kind::kReply: code = DOWNLOADER_ERROR_SERVER; break;
        default: break;
        }
        return g_error_new_literal(DOWNLOADER_ERROR, code, message.c_str());
    }

    // Without the baton: gives the object back.
    void end()
    {
        if (cancellable_) {
            // Waits for a cancel under way on another thread, which needs the baton.
            g_cancellable_disconnect(cancellable_, cancelHandler_);
            g_object_unref(cancellable_);
            cancellable_ = nullptr;
            cancelHandler_ = 0;
        }
        baton_.openGate(); // a call that never ran
        busy_ = false;
    }

    // With the baton, no method running.
    void release()
    {
        if (site_) {
            site_->unadviseNotify(this);
            site_->unadvise(this);
            site_->setClientSite(nullptr);
        }
        site_ = {};
        persist_ = {};
        control_ = {};
    }

    // Whether the host answers the boxes: the overwrite question needs both.
    bool answered()
    {
        return !disposed_ && !stopping_ && g_signal_has_handler_pending(owner_, g_signals[SIG_MESSAGE_BOX], 0, TRUE) &&
               g_signal_has_handler_pending(owner_, g_signals[SIG_INPUT_BOX], 0, TRUE);
    }
    // A call being stopped asks nobody: its boxes take their default answers,
    // and the control then honours the cancel it was given.
    bool canAsk() { return stopping_ || answered(); }
    std::optional<int> messageBox(std::u16string_view text, std::u16string_view title, int style)
    {
        if (!answered())
            return std::nullopt;
        gint button = 0;
        onHostThread([&] {
            g_signal_emit(owner_, g_signals[SIG_MESSAGE_BOX], 0, toUtf8(text).c_str(), toUtf8(title).c_str(), style,
                          &button);
        });
        return button != 0 ? std::optional<int>(button) : std::nullopt;
    }
    std::optional<std::u16string> inputBox(std::u16string_view prompt, std::u16string_view title,
                                           std::u16string_view defaultAnswer)
    {
        if (!answered())
            return std::nullopt;
        gchar* answer = nullptr;
        onHostThread([&] {
            g_signal_emit(owner_, g_signals[SIG_INPUT_BOX], 0, toUtf8(prompt).c_str(), toUtf8(title).c_str(),
                          toUtf8(defaultAnswer).c_str(), &answer);
        });
        if (!answer)
            return std::nullopt;
        std::u16string text = fromUtf8(answer);
        g_free(answer);
        return text;
    }

    GObject* owner_;
    Baton baton_;
    PumpServices services_;
    Ptr<Dispatch> control_;
    Ptr<Control> site_;
    Ptr<PersistPropertyBag> persist_;
    std::string error_;
    bool tried_ = false;
    bool has64_ = false; // the control counts in 64 bits
    std::array<Variant, kProps.size()> readOnly_; // as last notified; writable ones unused

    // The long method under way; written by the thread that runs it, with the baton.
    std::atomic<bool> busy_{false};
    bool running_ = false;
    bool stopping_ = false; // disposed or its cancellable cancelled
    bool disposed_ = false;
    GCancellable* cancellable_ = nullptr;
    gulong cancelHandler_ = 0;
    GMainContext* hostContext_ = nullptr; // an _async call's caller
    std::thread::id worker_;
    std::int32_t code_ = 0;
    bool completed_ = false;
    std::u16string dlError_;
    gint64 received_ = -1, shownReceived_ = -1, shownTotal_ = -1, lastProgressUs_ = 0;
};

void setError(GError** error, DownloaderError code, const std::string& message)
{
    g_set_error_literal(error, DOWNLOADER_ERROR, code, message.c_str());
}

gboolean firstNonZero(GSignalInvocationHint*, GValue* acc, const GValue* handlerReturn, gpointer)
{
    const gint v = g_value_get_int(handlerReturn);
    g_value_set_int(acc, v);
    return v == 0; // go on to the next handler while nobody answered
}

gboolean firstText(GSignalInvocationHint*, GValue* acc, const GValue* handlerReturn, gpointer)
{
    const gchar* v = g_value_get_string(handlerReturn);
    g_value_set_string(acc, v);
    return v == nullptr;
}

} // namespace

struct _DownloaderDownLoad {
    GObject parent_instance;
    Host* host;
};

static void downloader_down_load_initable_iface_init(GInitableIface* iface);

// GLib's C macro casts the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE_WITH_CODE(DownloaderDownLoad, downloader_down_load, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, downloader_down_load_initable_iface_init))
#pragma GCC diagnostic pop

// The first argument is the error domain's name, spelt as it stands.
// clang-format off
G_DEFINE_QUARK(downloader-error-quark, downloader_error)
// clang-format on

namespace {

// Holds the object for a long method: a handler may drop the host's last
// reference from inside it.
struct Hold {
    explicit Hold(DownloaderDownLoad* o) : o_(static_cast<DownloaderDownLoad*>(g_object_ref(o))) {}
    ~Hold() { g_object_unref(o_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    DownloaderDownLoad* o_;
};

void notifyPersisted(DownloaderDownLoad* self)
{
    g_object_freeze_notify(G_OBJECT(self));
    for (std::size_t i = 0; i < kProps.size(); ++i)
        if (kProps[i].persisted)
            g_object_notify_by_pspec(G_OBJECT(self), g_props[PROP_URL + i]);
    g_object_thaw_notify(G_OBJECT(self));
}

template <class Fn>
auto guarded(Fn fn, decltype(fn()) fallback) noexcept -> decltype(fn())
{
    try {
        return fn();
    } catch (const std::exception& e) {
        g_warning("Downloader.DownLoad: %s", e.what());
    } catch (...) {
        g_warning("Downloader.DownLoad: unexpected failure");
    }
    return fallback;
}

template <class Fn>
void guardedVoid(Fn fn) noexcept
{
    guarded(
        [&] {
            fn();
            return 0;
        },
        0);
}

gboolean runBlocking(DownloaderDownLoad* self, DispId id, GCancellable* cancellable, GError** error)
{
    Hold hold(self);
    return guarded(
        [&]() -> gboolean {
            if (!self->host->begin(cancellable, error))
                return FALSE;
            return self->host->run(id, nullptr, error) ? TRUE : FALSE;
        },
        FALSE);
}

struct Job {
    GTask* task;
    DispId id;
};

gpointer runJob(gpointer data)
{
    auto* job = static_cast<Job*>(data);
    auto* self = DOWNLOADER_DOWN_LOAD(g_task_get_source_object(job->task));
    // The control's pumps iterate this, never the caller's context.
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    GError* error = nullptr;
    const bool ok = guarded([&] { return self->host->run(job->id, g_task_get_context(job->task), &error); }, false);
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);
    if (ok)
        g_task_return_boolean(job->task, TRUE);
    else if (error)
        g_task_return_error(job->task, error);
    else
        g_task_return_new_error(job->task, DOWNLOADER_ERROR, DOWNLOADER_ERROR_OTHER, "unexpected failure");
    g_object_unref(job->task);
    delete job;
    return nullptr;
}

void runAsync(DownloaderDownLoad* self, DispId id, GCancellable* cancellable, GAsyncReadyCallback callback,
              gpointer userData, gpointer tag)
{
    GTask* task = g_task_new(self, cancellable, callback, userData);
    g_task_set_source_tag(task, tag);
    GError* error = nullptr;
    if (!guarded([&] { return self->host->begin(cancellable, &error); }, false)) {
        g_task_return_error(
            task, error ? error : g_error_new_literal(DOWNLOADER_ERROR, DOWNLOADER_ERROR_OTHER, "unexpected failure"));
        g_object_unref(task);
        return;
    }
    auto* job = new Job{task, id};
    guardedVoid([&] { self->host->willRunElsewhere(); });
    GThread* thread = g_thread_try_new("downloader", runJob, job, &error);
    if (!thread) {
        // Nothing ran: the object is free again.
        guardedVoid([&] { self->host->abandon(); });
        delete job;
        g_task_return_error(task, error);
        g_object_unref(task);
        return;
    }
    g_thread_unref(thread);
}

gboolean finishAsync(DownloaderDownLoad* self, GAsyncResult* result, gpointer tag, GError** error)
{
    g_return_val_if_fail(g_task_is_valid(result, self), FALSE);
    g_return_val_if_fail(g_task_get_source_tag(G_TASK(result)) == tag, FALSE);
    return g_task_propagate_boolean(G_TASK(result), error);
}

} // namespace

static void downloader_down_load_init(DownloaderDownLoad* self) { self->host = nullptr; }

static void downloader_down_load_constructed(GObject* object)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    G_OBJECT_CLASS(downloader_down_load_parent_class)->constructed(object);
    // The control itself is created by g_initable_init(), or at first use.
    guardedVoid([&] { self->host = new Host(object); });
}

static gboolean downloader_down_load_initable_init(GInitable* initable, GCancellable*, GError** error)
{
    auto* self = DOWNLOADER_DOWN_LOAD(initable);
    if (!self->host) {
        setError(error, DOWNLOADER_ERROR_CREATE, std::string("cannot create ") + ids::kProgIdDownLoad);
        return FALSE;
    }
    if (guarded([&] { return self->host->create(); }, false))
        return TRUE;
    setError(error, DOWNLOADER_ERROR_CREATE, self->host->error());
    return FALSE;
}

static void downloader_down_load_initable_iface_init(GInitableIface* iface)
{
    iface->init = downloader_down_load_initable_init;
}

static void downloader_down_load_dispose(GObject* object)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    if (self->host)
        guardedVoid([&] { self->host->detach(); });
    G_OBJECT_CLASS(downloader_down_load_parent_class)->dispose(object);
}

static void downloader_down_load_finalize(GObject* object)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    delete self->host;
    self->host = nullptr;
    G_OBJECT_CLASS(downloader_down_load_parent_class)->finalize(object);
}

static void downloader_down_load_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    if (id == PROP_0 || id >= N_PROPS || !self->host) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const std::size_t index = id - PROP_URL;
    const PropInfo& p = kProps[index];
    guardedVoid([&] {
        if (p.kind == Kind::Size) {
            g_value_set_int64(value, self->host->size(index));
            return;
        }
        const Variant v = self->host->get(p.id);
        switch (p.kind) {
        case Kind::Text: g_value_set_string(value, toUtf8(v.toText()).c_str()); break;
        case Kind::Long: g_value_set_int(value, v.toLong().value_or(static_cast<std::int32_t>(p.fallback))); break;
        case Kind::Flag: g_value_set_boolean(value, v.toFlag().value_or(kFalse).value != 0); break;
        case Kind::Size: break;
        }
    });
}

static void downloader_down_load_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    if (id == PROP_0 || id >= N_PROPS || !self->host || !kProps[id - PROP_URL].writable) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const PropInfo& p = kProps[id - PROP_URL];
    guardedVoid([&] {
        switch (p.kind) {
        case Kind::Text: {
            const char* s = g_value_get_string(value);
            self->host->let(p.id, fromUtf8(s ? s : ""));
            break;
        }
        case Kind::Long: self->host->let(p.id, static_cast<std::int32_t>(g_value_get_int(value))); break;
        case Kind::Flag: self->host->let(p.id, g_value_get_boolean(value) ? kTrue : kFalse); break;
        case Kind::Size: break;
        }
    });
}

static void downloader_down_load_class_init(DownloaderDownLoadClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->constructed = downloader_down_load_constructed;
    object->dispose = downloader_down_load_dispose;
    object->finalize = downloader_down_load_finalize;
    object->get_property = downloader_down_load_get_property;
    object->set_property = downloader_down_load_set_property;

    g_props[PROP_0] = nullptr;
    for (std::size_t i = 0; i < kProps.size(); ++i) {
        const PropInfo& p = kProps[i];
        // The control's own notices are the only ones: a set sends exactly
        // what the control announces.
        const auto flags = static_cast<GParamFlags>((p.writable ? G_PARAM_READWRITE : G_PARAM_READABLE) |
                                                    G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
        GParamSpec*& spec = g_props[PROP_URL + i];
        switch (p.kind) {
        case Kind::Text: spec = g_param_spec_string(p.name, nullptr, p.blurb, p.text, flags); break;
        case Kind::Long:
            spec = g_param_spec_int(p.name, nullptr, p.blurb, static_cast<gint>(p.minimum),
                                    static_cast<gint>(p.maximum), static_cast<gint>(p.fallback), flags);
            break;
        case Kind::Flag: spec = g_param_spec_boolean(p.name, nullptr, p.blurb, FALSE, flags); break;
        case Kind::Size:
            spec = g_param_spec_int64(p.name, nullptr, p.blurb, p.minimum, p.maximum, p.fallback, flags);
            break;
        }
    }
    g_object_class_install_properties(object, N_PROPS, g_props);

    const GType type = G_TYPE_FROM_CLASS(klass);
    // Five of the events come after every chunk: GLib's own marshallers, not
    // the generic one.
    for (std::size_t i = 0; i < kEvents.size(); ++i) {
        const EventInfo& e = kEvents[i];
        guint& signal = g_signals[SIG_DL_COMPLETE + i];
        if (e.arg == G_TYPE_NONE) {
            signal = g_signal_new(e.name, type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, g_cclosure_marshal_VOID__VOID,
                                  G_TYPE_NONE, 0);
            g_signal_set_va_marshaller(signal, type, g_cclosure_marshal_VOID__VOIDv);
        } else if (e.arg == G_TYPE_INT) {
            signal = g_signal_new(e.name, type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, g_cclosure_marshal_VOID__INT,
                                  G_TYPE_NONE, 1, G_TYPE_INT);
            g_signal_set_va_marshaller(signal, type, g_cclosure_marshal_VOID__INTv);
        } else {
            signal = g_signal_new(e.name, type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, g_cclosure_marshal_VOID__STRING,
                                  G_TYPE_NONE, 1, G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE);
            g_signal_set_va_marshaller(signal, type, g_cclosure_marshal_VOID__STRINGv);
        }
    }
    g_signals[SIG_MESSAGE_BOX] = g_signal_new("message-box", type, G_SIGNAL_RUN_LAST, 0, firstNonZero, nullptr, nullptr,
                                              G_TYPE_INT, 3, G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE,
                                              G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_INT);
    g_signals[SIG_INPUT_BOX] =
        g_signal_new("input-box", type, G_SIGNAL_RUN_LAST, 0, firstText, nullptr, nullptr, G_TYPE_STRING, 3,
                     G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE,
                     G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE);
    g_signals[SIG_PROGRESS] = g_signal_new("progress", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                           G_TYPE_NONE, 2, G_TYPE_INT64, G_TYPE_INT64);
}

// ---- the C interface ----

extern "C" {

DownloaderDownLoad* downloader_down_load_new(GError** error)
{
    return static_cast<DownloaderDownLoad*>(g_initable_new(DOWNLOADER_TYPE_DOWN_LOAD, nullptr, error, nullptr));
}

DownloaderDownLoad* downloader_down_load_new_from_bag(const char* path, GError** error)
{
    g_return_val_if_fail(path != nullptr, nullptr);
    DownloaderDownLoad* self = downloader_down_load_new(error);
    if (self && !downloader_down_load_load_bag(self, path, error)) {
        g_object_unref(self);
        return nullptr;
    }
    return self;
}

gboolean downloader_down_load_load_bag(DownloaderDownLoad* self, const char* path, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    g_return_val_if_fail(path != nullptr, FALSE);
    try {
        self->host->loadBag(path);
    } catch (const std::exception& e) {
        setError(error, DOWNLOADER_ERROR_BAG_FILE, e.what());
        return FALSE;
    }
    // Loading sends no notices of its own, yet every setting may have changed.
    notifyPersisted(self);
    return TRUE;
}

gboolean downloader_down_load_save_bag(DownloaderDownLoad* self, const char* path, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    g_return_val_if_fail(path != nullptr, FALSE);
    try {
        self->host->saveBag(path);
    } catch (const std::exception& e) {
        setError(error, DOWNLOADER_ERROR_BAG_FILE, e.what());
        return FALSE;
    }
    return TRUE;
}

gboolean downloader_down_load_get_file_information(DownloaderDownLoad* self, GCancellable* cancellable, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    return runBlocking(self, ids::disp::kGetFileInformation, cancellable, error);
}
gboolean downloader_down_load_download(DownloaderDownLoad* self, GCancellable* cancellable, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    return runBlocking(self, ids::disp::kDownLoad, cancellable, error);
}
gboolean downloader_down_load_dl_resume(DownloaderDownLoad* self, GCancellable* cancellable, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    return runBlocking(self, ids::disp::kDLResume, cancellable, error);
}

void downloader_down_load_get_file_information_async(DownloaderDownLoad* self, GCancellable* cancellable,
                                                     GAsyncReadyCallback callback, gpointer user_data)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    runAsync(self, ids::disp::kGetFileInformation, cancellable, callback, user_data,
             reinterpret_cast<gpointer>(downloader_down_load_get_file_information_async));
}
gboolean downloader_down_load_get_file_information_finish(DownloaderDownLoad* self, GAsyncResult* result,
                                                          GError** error)
{
    return finishAsync(self, result, reinterpret_cast<gpointer>(downloader_down_load_get_file_information_async),
                       error);
}
void downloader_down_load_download_async(DownloaderDownLoad* self, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer user_data)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    runAsync(self, ids::disp::kDownLoad, cancellable, callback, user_data,
             reinterpret_cast<gpointer>(downloader_down_load_download_async));
}
gboolean downloader_down_load_download_finish(DownloaderDownLoad* self, GAsyncResult* result, GError** error)
{
    return finishAsync(self, result, reinterpret_cast<gpointer>(downloader_down_load_download_async), error);
}
void downloader_down_load_dl_resume_async(DownloaderDownLoad* self, GCancellable* cancellable,
                                          GAsyncReadyCallback callback, gpointer user_data)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    runAsync(self, ids::disp::kDLResume, cancellable, callback, user_data,
             reinterpret_cast<gpointer>(downloader_down_load_dl_resume_async));
}
gboolean downloader_down_load_dl_resume_finish(DownloaderDownLoad* self, GAsyncResult* result, GError** error)
{
    return finishAsync(self, result, reinterpret_cast<gpointer>(downloader_down_load_dl_resume_async), error);
}

void downloader_down_load_cancel(DownloaderDownLoad* self)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    Hold hold(self);
    guardedVoid([&] { self->host->call(ids::disp::kCancel); });
}

void downloader_down_load_pause(DownloaderDownLoad* self, gboolean pause)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    Hold hold(self);
    guardedVoid([&] {
        Variant arg{pause ? kTrue : kFalse};
        self->host->call(ids::disp::kPause, {&arg, 1});
    });
}

} // extern "C"

namespace {

char* getText(DownloaderDownLoad* self, DispId id)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), nullptr);
    char* text = guarded([&] { return g_strdup(toUtf8(self->host->get(id).toText()).c_str()); }, nullptr);
    return text ? text : g_strdup("");
}
gint getLong(DownloaderDownLoad* self, DispId id)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), 0);
    return guarded([&] { return static_cast<gint>(self->host->get(id).toLong().value_or(0)); }, 0);
}
gint64 getSize(DownloaderDownLoad* self, Prop prop)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), 0);
    return guarded([&] { return self->host->size(static_cast<std::size_t>(prop - PROP_URL)); }, gint64{0});
}
gboolean getFlag(DownloaderDownLoad* self, DispId id)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    return guarded([&] { return self->host->get(id).toFlag().value_or(kFalse).value != 0 ? TRUE : FALSE; }, FALSE);
}
void let(DownloaderDownLoad* self, DispId id, Variant v)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    guardedVoid([&] { self->host->let(id, std::move(v)); });
}

} // namespace

extern "C" {
char* downloader_down_load_get_url(DownloaderDownLoad* self) { return getText(self, ids::disp::kUrl); }
void downloader_down_load_set_url(DownloaderDownLoad* self, const char* url)
{
    let(self, ids::disp::kUrl, fromUtf8(url ? url : ""));
}
gint downloader_down_load_get_chunk(DownloaderDownLoad* self) { return getLong(self, ids::disp::kChunk); }
void downloader_down_load_set_chunk(DownloaderDownLoad* self, gint chunk)
{
    let(self, ids::disp::kChunk, static_cast<std::int32_t>(chunk));
}
char* downloader_down_load_get_save_location(DownloaderDownLoad* self)
{
    return getText(self, ids::disp::kSaveLocation);
}
void downloader_down_load_set_save_location(DownloaderDownLoad* self, const char* location)
{
    let(self, ids::disp::kSaveLocation, fromUtf8(location ? location : ""));
}
gboolean downloader_down_load_get_keep_type(DownloaderDownLoad* self) { return getFlag(self, ids::disp::kKeepType); }
void downloader_down_load_set_keep_type(DownloaderDownLoad* self, gboolean keep)
{
    let(self, ids::disp::kKeepType, keep ? kTrue : kFalse);
}
gboolean downloader_down_load_get_online_check(DownloaderDownLoad* self)
{
    return getFlag(self, ids::disp::kOnlineCheck);
}
void downloader_down_load_set_online_check(DownloaderDownLoad* self, gboolean check)
{
    let(self, ids::disp::kOnlineCheck, check ? kTrue : kFalse);
}
gboolean downloader_down_load_get_prompt_overwrite(DownloaderDownLoad* self)
{
    return getFlag(self, ids::disp::kPromptOverwrite);
}
void downloader_down_load_set_prompt_overwrite(DownloaderDownLoad* self, gboolean prompt)
{
    let(self, ids::disp::kPromptOverwrite, prompt ? kTrue : kFalse);
}
gint downloader_down_load_get_rollback(DownloaderDownLoad* self) { return getLong(self, ids::disp::kRollback); }
void downloader_down_load_set_rollback(DownloaderDownLoad* self, gint rollback)
{
    let(self, ids::disp::kRollback, static_cast<std::int32_t>(rollback));
}
gboolean downloader_down_load_get_in_dl(DownloaderDownLoad* self) { return getFlag(self, ids::disp::kInDL); }
gboolean downloader_down_load_get_a_resume(DownloaderDownLoad* self) { return getFlag(self, ids::disp::kAResume); }
gboolean downloader_down_load_get_c_pause(DownloaderDownLoad* self) { return getFlag(self, ids::disp::kCPause); }
gboolean downloader_down_load_get_c_cancel(DownloaderDownLoad* self) { return getFlag(self, ids::disp::kCCancel); }
gboolean downloader_down_load_get_resume_supported(DownloaderDownLoad* self)
{
    return getFlag(self, ids::disp::kResumeSupported);
}
gboolean downloader_down_load_get_connected(DownloaderDownLoad* self) { return getFlag(self, ids::disp::kConnected); }
gboolean downloader_down_load_get_file_exists(DownloaderDownLoad* self)
{
    return getFlag(self, ids::disp::kFileExists);
}
gint64 downloader_down_load_get_file_size(DownloaderDownLoad* self) { return getSize(self, PROP_FILE_SIZE); }
gint64 downloader_down_load_get_bytes_received(DownloaderDownLoad* self) { return getSize(self, PROP_BYTES_RECEIVED); }
gint downloader_down_load_get_error_kind(DownloaderDownLoad* self) { return getLong(self, ids::disp::kErrorKind); }
char* downloader_down_load_get_error_cause(DownloaderDownLoad* self) { return getText(self, ids::disp::kErrorCause); }

} // extern "C"
