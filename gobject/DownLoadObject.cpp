// DownloaderDownLoad: the GObject that presents the host of the DownLoad
// control (gobject/Host.h). Its properties and signals are made from the
// member tables; it answers the host's sink with notices, signals and the
// handlers' answers to the boxes; its long methods run the host blocking,
// or on a worker thread for their _async forms; and the C accessors read
// and write the control's properties through the host.
#include "gobject/downloader-gobject.h"

#include "gobject/Host.h"
#include "gobject/MemberTables.h"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>

using namespace dl::binding;

namespace {

// GObject numbers properties from 1; its slot 0 stays empty.
std::array<GParamSpec*, kKeyCount<Prop> + 1> g_props;
// Signal ids by the event's own index, without the shift by one that g_props has. Class
// initialisation fills them before the first instance exists, so a Peer can use them unchecked.
std::array<guint, kKeyCount<Event>> g_eventSignals;
guint g_messageBoxSignal, g_inputBoxSignal, g_progressSignal;

// The property with index 0 gets id 1, the one with index 5 gets id 6; propOf() undoes the shift.
constexpr guint propertyId(Prop prop) { return static_cast<guint>(indexOf(prop) + 1); }
GParamSpec* specOf(Prop prop) { return g_props[propertyId(prop)]; }
std::optional<Prop> propOf(guint id)
{
    // Id 0 has to be refused before the subtraction below, which would wrap around for an unsigned
    // number. The highest id accepted is kKeyCount<Prop> itself, because ids start at 1.
    if (id == 0 || id > kKeyCount<Prop>)
        return std::nullopt;
    return static_cast<Prop>(id - 1);
}

// The object's C++ half: the host, and the sink that tells the object's
// handlers what the host has to say.
class Peer final : public HostSink {
public:
    // The owner is kept as a plain pointer: a reference would be a cycle that keeps the object
    // from ever being finalized. It stays valid because the object deletes its Peer in finalize.
    explicit Peer(GObject* owner) : owner_(owner), host_(*this) {}
    Host& host() { return host_; }

    // The last argument, FALSE, leaves blocked handlers out, so an event whose handlers are all
    // blocked counts as not listened to.
    bool listensTo(Event event) override
    {
        return g_signal_has_handler_pending(owner_, g_eventSignals[indexOf(event)], 0, FALSE);
    }
    bool watches(Prop prop) override
    {
        // A handler of every notify, or of this property's: GLib matches the
        // detail exactly.
        static const guint notify = g_signal_lookup("notify", G_TYPE_OBJECT);
        return g_signal_has_handler_pending(owner_, notify, 0, FALSE) ||
               g_signal_has_handler_pending(owner_, notify, g_param_spec_get_name_quark(specOf(prop)), FALSE);
    }
    // Both signals need a handler; with a handler for one alone the answer is false. Unlike
    // listensTo(), TRUE here counts blocked handlers too.
    bool answersBoxes() override
    {
        return g_signal_has_handler_pending(owner_, g_messageBoxSignal, 0, TRUE) &&
               g_signal_has_handler_pending(owner_, g_inputBoxSignal, 0, TRUE);
    }
    // The specs are made with G_PARAM_EXPLICIT_NOTIFY, so this call is what makes a change visible
    // to handlers; setting a property does not send the notice by itself. While notices are
    // frozen, GLib keeps it back until the thaw.
    void changed(Prop prop) override { g_object_notify_by_pspec(owner_, specOf(prop)); }
    void raised(Event event, std::int32_t number, const std::string& text) override
    {
        // The emission takes its arguments as varargs, which nothing checks against the signal's
        // signature. The case chosen here must therefore pass exactly what newEventSignal()
        // registered for the same EventArg: nothing, a gint or a C string. The text is passed
        // without a copy and stays valid because the emission ends before this returns.
        const guint signal = g_eventSignals[indexOf(event)];
        switch (eventInfo(event).arg) {
        case EventArg::None: g_signal_emit(owner_, signal, 0); break;
        case EventArg::Long: g_signal_emit(owner_, signal, 0, static_cast<gint>(number)); break;
        case EventArg::Text: g_signal_emit(owner_, signal, 0, text.c_str()); break;
        }
    }
    void progress(std::int64_t received, std::int64_t total) override
    {
        // The casts matter in a varargs call: the signal was registered with two G_TYPE_INT64
        // arguments and reads exactly that much for each.
        g_signal_emit(owner_, g_progressSignal, 0, static_cast<gint64>(received), static_cast<gint64>(total));
    }
    std::optional<int> messageBox(const std::string& text, const std::string& title, int style) override
    {
        // Zero stands for no answer. It stays zero when no handler is connected and when all of
        // them return 0, and the host then gets nullopt; a handler that returns 6 makes this
        // return 6.
        gint button = 0;
        g_signal_emit(owner_, g_messageBoxSignal, 0, text.c_str(), title.c_str(), style, &button);
        return button != 0 ? std::optional<int>(button) : std::nullopt;
    }
    std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                        const std::string& defaultAnswer) override
    {
        gchar* answer = nullptr;
        g_signal_emit(owner_, g_inputBoxSignal, 0, prompt.c_str(), title.c_str(), defaultAnswer.c_str(), &answer);
        // NULL means that nobody answered, while an empty string is an answer and is passed on as
        // one.
        if (!answer)
            return std::nullopt;
        std::string text = answer;
        // The string that the emission hands back belongs to the caller, so it is freed once it
        // has been copied.
        g_free(answer);
        return text;
    }

private:
    GObject* owner_;
    Host host_;
};

// Makes a new GError that the receiver must free or pass on. A busy object and a cancelled call
// use GIO's own domain, so callers can test for them as with other GIO calls; the remaining codes
// go to the library's domain. Other leaves the switch and is reported by the last line.
GError* errorOf(const Failure& failure)
{
    const char* message = failure.message.c_str();
    switch (failure.code) {
    case Failure::Code::Pending: return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PENDING, message);
    case Failure::Code::Cancelled: return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, message);
    case Failure::Code::Create: return g_error_new_literal(DOWNLOADER_ERROR, DOWNLOADER_ERROR_CREATE, message);
    case Failure::Code::File: return g_error_new_literal(DOWNLOADER_ERROR, DOWNLOADER_ERROR_FILE, message);
    case Failure::Code::Network: return g_error_new_literal(DOWNLOADER_ERROR, DOWNLOADER_ERROR_NETWORK, message);
    case Failure::Code::Tls: return g_error_new_literal(DOWNLOADER_ERROR, DOWNLOADER_ERROR_TLS, message);
    case Failure::Code::Server: return g_error_new_literal(DOWNLOADER_ERROR, DOWNLOADER_ERROR_SERVER, message);
    case Failure::Code::Other: break;
    }
    return g_error_new_literal(DOWNLOADER_ERROR, DOWNLOADER_ERROR_OTHER, message);
}

// Copies the message, and does nothing when the caller passed no place for an error.
void setError(GError** error, DownloaderError code, const std::string& message)
{
    g_set_error_literal(error, DOWNLOADER_ERROR, code, message.c_str());
}

// Accumulator of "message-box": GLib calls it after each handler and stops the emission when it
// returns FALSE. With handlers that would return 0, 6 and 7, the first lets the emission go on,
// the second ends it with 6, and the third does not run.
gboolean firstNonZero(GSignalInvocationHint*, GValue* acc, const GValue* handlerReturn, gpointer)
{
    const gint v = g_value_get_int(handlerReturn);
    g_value_set_int(acc, v);
    return v == 0; // go on to the next handler while nobody answered
}

// The same rule for "input-box", with NULL in the place of 0. An empty string is not NULL, so it
// ends the emission as an answer; the value keeps a copy of the text.
gboolean firstText(GSignalInvocationHint*, GValue* acc, const GValue* handlerReturn, gpointer)
{
    const gchar* v = g_value_get_string(handlerReturn);
    g_value_set_string(acc, v);
    return v == nullptr;
}

} // namespace

struct _DownloaderDownLoad {
    // Has to be the first field: GObject's casts treat a pointer to the object as a pointer to its
    // parent.
    GObject parent_instance;
    // Owned by the object: made in constructed, deleted in finalize. It is null before that, and
    // stays null when making it threw.
    Peer* peer;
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
    // Takes its own reference, so the object outlives the scope of the Hold even when the caller's
    // reference goes in the meantime.
    explicit Hold(DownloaderDownLoad* o) : o_(static_cast<DownloaderDownLoad*>(g_object_ref(o))) {}
    ~Hold() { g_object_unref(o_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    DownloaderDownLoad* o_;
};

// Follows peer without a check, so the caller has to know that it is there. The property functions
// and initable_init test it first.
Host& hostOf(DownloaderDownLoad* self) { return self->peer->host(); }

void notifyPersisted(DownloaderDownLoad* self)
{
    // Frozen, the notices queue up and go out together at the thaw, so a handler of the first one
    // does not run in the middle of the loop.
    g_object_freeze_notify(G_OBJECT(self));
    for (const PropInfo& p : kProps)
        if (p.persisted)
            g_object_notify_by_pspec(G_OBJECT(self), specOf(p.key));
    g_object_thaw_notify(G_OBJECT(self));
}

// Runs fn at a border with C code, where an exception must not go any further: it is logged as a
// warning and the fallback is returned in place of a result. The fallback's type is taken from
// fn's own result and not deduced from the argument, so that nullptr or 0 can be passed for a
// pointer or a number.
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
    // guarded() needs a result to return, so the lambda supplies a 0 that nobody reads.
    guarded(
        [&] {
            fn();
            return 0;
        },
        0);
}

// A long method's claim on the object, from the host's begin() to its
// end(): cancelling the call's cancellable stops the method.
class Claim {
public:
    // The host's begin() must have succeeded before this, since the destructor calls end() whether
    // or not there is a cancellable.
    Claim(Host& host, GCancellable* cancellable) : host_(host)
    {
        if (!cancellable)
            return;
        // A reference of its own, because the destructor needs the cancellable again after the
        // method has run.
        cancellable_ = static_cast<GCancellable*>(g_object_ref(cancellable));
        // When the cancellable is cancelled already, GLib calls onCancel right here and returns 0.
        // That closes the gap between the check in claim() and this line: a cancel that falls in
        // between still reaches stop().
        handler_ = g_cancellable_connect(cancellable, G_CALLBACK(onCancel), &host_, nullptr);
    }
    // Without the baton.
    ~Claim()
    {
        if (cancellable_) {
            // Waits for a cancel under way on another thread, which needs the baton.
            g_cancellable_disconnect(cancellable_, handler_);
            g_object_unref(cancellable_);
        }
        // Comes after the disconnect, so that no cancel can call stop() through this claim once
        // the host has been told that the method is over.
        host_.end();
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // The host gets this as a function to ask during the run. Without a cancellable the answer is
    // false.
    bool cancelled() const { return cancellable_ && g_cancellable_is_cancelled(cancellable_); }

private:
    // On the thread that cancelled, or here when it was cancelled already.
    static void onCancel(GCancellable*, gpointer host)
    {
        // Guarded because GLib calls this from C, possibly on a thread that knows nothing of the
        // control.
        guardedVoid([&] { static_cast<Host*>(host)->stop(); });
    }

    Host& host_;
    GCancellable* cancellable_ = nullptr;
    // Zero without a cancellable, or when it was cancelled before the connect; disconnecting a 0
    // does nothing.
    gulong handler_ = 0;
};

// Null with `error` set when no long method can run now.
std::unique_ptr<Claim> claim(Host& host, GCancellable* cancellable, GError** error)
{
    // A refusal means that nothing was begun, so there is nothing to end. The error moves to the
    // caller, or is freed when the caller passed no place for it.
    if (const auto refused = host.begin()) {
        g_propagate_error(error, errorOf(*refused));
        return nullptr;
    }
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
        // From a successful begin() on, each way out has to reach end(). Here no Claim exists yet,
        // so it is called by hand; after this the Claim's destructor does it.
        host.end();
        return nullptr;
    }
    return std::make_unique<Claim>(host, cancellable);
}

// Runs a claimed long method on this thread and gives the claim back.
std::optional<Failure> runClaimed(std::unique_ptr<Claim> claimed, Host& host, LongMethod method,
                                  GMainContext* callerContext)
{
    // Refers to the Claim itself, not to the pointer. It stays valid for the lambda because the
    // claim is given back only after run() has returned.
    const Claim& c = *claimed;
    std::optional<Failure> failure = host.run(method, callerContext, [&c] { return c.cancelled(); });
    // Given back before the result goes anywhere: in the _async form this precedes the task's
    // return, so the claim is already gone when the callback runs. If run() throws, the unwinding
    // destroys the claim instead.
    claimed.reset();
    return failure;
}

gboolean runBlocking(DownloaderDownLoad* self, LongMethod method, GCancellable* cancellable, GError** error)
{
    // Stands outside the guarded call so that it outlives the Claim made inside, whose destructor
    // still uses the host.
    Hold hold(self);
    return guarded(
        [&]() -> gboolean {
            Host& host = hostOf(self);
            std::unique_ptr<Claim> claimed = claim(host, cancellable, error);
            if (!claimed)
                return FALSE;
            // The null context says that no other thread is waiting for the events: the handlers
            // run here, nested in this call.
            if (const auto failure = runClaimed(std::move(claimed), host, method, nullptr)) {
                g_propagate_error(error, errorOf(*failure));
                return FALSE;
            }
            return TRUE;
        },
        FALSE);
}

// What runAsync() hands to its worker. Once the thread has started, the job belongs to runJob(),
// which deletes it and drops the task reference that came with it.
struct Job {
    GTask* task;
    LongMethod method;
    std::unique_ptr<Claim> claimed;
};

gpointer runJob(gpointer data)
{
    auto* job = static_cast<Job*>(data);
    // Borrowed from the task, which holds a reference to its source object. The object therefore
    // lives at least until the task is released at the end.
    auto* self = DOWNLOADER_DOWN_LOAD(g_task_get_source_object(job->task));
    // The control's pumps iterate this, never the caller's context.
    GMainContext* own = g_main_context_new();
    // Made this thread's default before the control runs, so that code asking for the thread's
    // default context gets this one. It must be popped again on the same thread before it is
    // released.
    g_main_context_push_thread_default(own);
    GError* error = nullptr;
    const bool ok = guarded(
        [&] {
            // The task remembers the context that was the default of the thread that called
            // runAsync(). The host gets it as the place where the caller's handlers have to run.
            const auto failure =
                runClaimed(std::move(job->claimed), hostOf(self), job->method, g_task_get_context(job->task));
            if (failure)
                error = errorOf(*failure);
            return !failure;
        },
        false);
    // The pointer is empty after a normal run, because the claim was moved into runClaimed(). If
    // it is still here, it has to go before the task returns its result.
    guardedVoid([&] { job->claimed.reset(); });
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);
    // The task is returned exactly once, in one of three ways. No success and no error means that
    // guarded() caught an exception, which it has logged, so a general error takes its place. The
    // task sends the callback to the caller's context and takes over the error.
    if (ok)
        g_task_return_boolean(job->task, TRUE);
    else if (error)
        g_task_return_error(job->task, error);
    else
        g_task_return_new_error(job->task, DOWNLOADER_ERROR, DOWNLOADER_ERROR_OTHER, "unexpected failure");
    // Drops the reference from g_task_new(); a result still on its way to the callback keeps its
    // own.
    g_object_unref(job->task);
    delete job;
    return nullptr;
}

// Starts a long method on a thread of its own and returns. There is no error argument, so a
// refusal, a cancelled call and a thread that cannot be started are reported through the task too,
// and the caller finds each of them in the _finish call.
void runAsync(DownloaderDownLoad* self, LongMethod method, GCancellable* cancellable, GAsyncReadyCallback callback,
              gpointer userData, gpointer tag)
{
    GTask* task = g_task_new(self, cancellable, callback, userData);
    // The tag is the address of the public _async function; finishAsync() compares it, so that the
    // result of one method cannot be finished as that of another.
    g_task_set_source_tag(task, tag);
    GError* error = nullptr;
    // Claimed on the caller's thread and not in the worker, so that the object is taken by the
    // time this returns and a busy object costs no thread.
    std::unique_ptr<Claim> claimed =
        guarded([&] { return claim(hostOf(self), cancellable, &error); }, std::unique_ptr<Claim>());
    // There are two ways to get here: a refusal, which has set error, and an exception, which
    // guarded() has only logged. The second needs an error made for it.
    if (!claimed) {
        g_task_return_error(
            task, error ? error : g_error_new_literal(DOWNLOADER_ERROR, DOWNLOADER_ERROR_OTHER, "unexpected failure"));
        g_object_unref(task);
        return;
    }
    auto* job = new Job{task, method, std::move(claimed)};
    // Told before the thread is created, since the worker may start at once and must not overtake
    // this.
    guardedVoid([&] { hostOf(self).willRunElsewhere(); });
    // The error is still null here, as a successful claim sets none. On success the worker owns
    // the job and may have deleted it already, so nothing below may touch it.
    GThread* thread = g_thread_try_new("downloader", runJob, job, &error);
    if (!thread) {
        // Nothing ran: the object is free again.
        guardedVoid([&] { job->claimed.reset(); });
        delete job;
        // The task takes over the error. The claim went back above, before the callback can hear
        // of the failure.
        g_task_return_error(task, error);
        g_object_unref(task);
        return;
    }
    // Gives up the handle, not the thread: the worker runs on and nobody joins it. Its end is
    // known by the task's result.
    g_thread_unref(thread);
}

gboolean finishAsync(DownloaderDownLoad* self, GAsyncResult* result, gpointer tag, GError** error)
{
    // These two checks catch a wrong call by the program, such as a result of another object or of
    // another method. They log a critical message and return FALSE without setting error.
    g_return_val_if_fail(g_task_is_valid(result, self), FALSE);
    g_return_val_if_fail(g_task_get_source_tag(G_TASK(result)) == tag, FALSE);
    // Moves the worker's error, if there is one, to the caller. A GTask also looks at its
    // cancellable here by default, so a call cancelled after its method succeeded still ends as
    // cancelled.
    return g_task_propagate_boolean(G_TASK(result), error);
}

// Turns a row of the table into a GParamSpec. With G_PARAM_STATIC_STRINGS GLib keeps the pointers
// to name and blurb instead of copies, so the table's strings must last as long as the type. GLib
// also refuses a number whose default lies outside its minimum and maximum, so the three must
// agree in the table.
GParamSpec* newSpec(const PropInfo& p)
{
    // The control's own notices are the only ones: a set sends exactly
    // what the control announces.
    const auto flags = static_cast<GParamFlags>((p.writable ? G_PARAM_READWRITE : G_PARAM_READABLE) |
                                                G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
    switch (p.kind) {
    case PropKind::Text: return g_param_spec_string(p.name, nullptr, p.blurb, p.text, flags);
    case PropKind::Long:
        return g_param_spec_int(p.name, nullptr, p.blurb, static_cast<gint>(p.minimum), static_cast<gint>(p.maximum),
                                static_cast<gint>(p.fallback), flags);
    // A flag's default is FALSE here, whatever the row's fallback says.
    case PropKind::Flag: return g_param_spec_boolean(p.name, nullptr, p.blurb, FALSE, flags);
    // Both kinds are 64-bit numbers to GObject and share the spec below; they differ in how the
    // host is asked for them.
    case PropKind::Size:
    case PropKind::Int64: break;
    }
    return g_param_spec_int64(p.name, nullptr, p.blurb, p.minimum, p.maximum, p.fallback, flags);
}

// Five of the events come after every chunk: GLib's own marshallers, not
// the generic one.
guint newEventSignal(const EventInfo& e, GType type)
{
    // The signature is chosen by the same EventArg that Peer::raised() uses to emit, and the two
    // have to change together. The va marshallers spare GLib from packing the arguments into
    // GValues first.
    guint signal = 0;
    switch (e.arg) {
    case EventArg::None:
        signal = g_signal_new(e.name, type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, g_cclosure_marshal_VOID__VOID,
                              G_TYPE_NONE, 0);
        g_signal_set_va_marshaller(signal, type, g_cclosure_marshal_VOID__VOIDv);
        break;
    case EventArg::Long:
        signal = g_signal_new(e.name, type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, g_cclosure_marshal_VOID__INT,
                              G_TYPE_NONE, 1, G_TYPE_INT);
        g_signal_set_va_marshaller(signal, type, g_cclosure_marshal_VOID__INTv);
        break;
    // The static scope promises that the string does not change during the emission, so GLib need
    // not copy it. A handler that wants to keep the text has to copy it.
    case EventArg::Text:
        signal = g_signal_new(e.name, type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, g_cclosure_marshal_VOID__STRING,
                              G_TYPE_NONE, 1, G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE);
        g_signal_set_va_marshaller(signal, type, g_cclosure_marshal_VOID__STRINGv);
        break;
    }
    return signal;
}

} // namespace

// Runs before constructed, so until then the checks for a peer find null and not garbage.
static void downloader_down_load_init(DownloaderDownLoad* self) { self->peer = nullptr; }

static void downloader_down_load_constructed(GObject* object)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    // The parent goes first, so the Peer gets an object whose base is complete. Properties passed
    // to g_object_new() are set after constructed and so already find the peer.
    G_OBJECT_CLASS(downloader_down_load_parent_class)->constructed(object);
    // The control itself is created by g_initable_init(), or at first use.
    guardedVoid([&] { self->peer = new Peer(object); });
}

// Creates the control and reports why that failed. The cancellable is not looked at.
static gboolean downloader_down_load_initable_init(GInitable* initable, GCancellable*, GError** error)
{
    auto* self = DOWNLOADER_DOWN_LOAD(initable);
    // Null when making the Peer threw in constructed, which cannot report an error itself. There
    // is no host to ask for a reason, so the message is put together here.
    if (!self->peer) {
        setError(error, DOWNLOADER_ERROR_CREATE, std::string("cannot create ") + dl::ids::kProgIdDownLoad);
        return FALSE;
    }
    if (guarded([&] { return hostOf(self).create(); }, false))
        return TRUE;
    // Reached when create() returned false and also when it threw; in both cases the text is what
    // the host has recorded.
    setError(error, DOWNLOADER_ERROR_CREATE, hostOf(self).error());
    return FALSE;
}

static void downloader_down_load_initable_iface_init(GInitableIface* iface)
{
    iface->init = downloader_down_load_initable_init;
}

// GObject may dispose of an object more than once, so detach() can be called again. The peer
// itself stays until finalize, because the object's functions can still be called between the two.
static void downloader_down_load_dispose(GObject* object)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    if (self->peer)
        guardedVoid([&] { hostOf(self).detach(); });
    G_OBJECT_CLASS(downloader_down_load_parent_class)->dispose(object);
}

static void downloader_down_load_finalize(GObject* object)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    // Before the parent's finalize, which ends the life of the instance that holds this pointer.
    // Deleting a null peer does nothing.
    delete self->peer;
    self->peer = nullptr;
    G_OBJECT_CLASS(downloader_down_load_parent_class)->finalize(object);
}

static void downloader_down_load_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    const std::optional<Prop> prop = propOf(id);
    if (!prop || !self->peer) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const PropInfo& p = propInfo(*prop);
    // If the host throws, the value stays as GLib prepared it and the reader gets no error, just a
    // warning in the log.
    guardedVoid([&] {
        Host& host = hostOf(self);
        switch (p.kind) {
        // GLib copies the string here, so the temporary may go at the end of the statement.
        case PropKind::Text: g_value_set_string(value, host.text(p.key).c_str()); break;
        case PropKind::Long:
            // The host may have no number to give, in which case the property reads as its default
            // from the table.
            g_value_set_int(value, host.number(p.key).value_or(static_cast<std::int32_t>(p.fallback)));
            break;
        case PropKind::Flag: g_value_set_boolean(value, host.flag(p.key)); break;
        case PropKind::Size: g_value_set_int64(value, host.size(p.key)); break;
        case PropKind::Int64: g_value_set_int64(value, host.number64(p.key).value_or(p.fallback)); break;
        }
    });
}

static void downloader_down_load_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    const std::optional<Prop> prop = propOf(id);
    // The spec's flags already make GObject turn down a write to a read-only property; this keeps
    // the rule for a direct call too.
    if (!prop || !self->peer || !propInfo(*prop).writable) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const PropInfo& p = propInfo(*prop);
    guardedVoid([&] {
        Host& host = hostOf(self);
        switch (p.kind) {
        case PropKind::Text: {
            const char* s = g_value_get_string(value);
            // A GValue can hold a NULL string, from which no std::string may be made, so NULL is
            // set as empty text.
            host.setText(p.key, s ? s : "");
            break;
        }
        case PropKind::Long: host.setNumber(p.key, static_cast<std::int32_t>(g_value_get_int(value))); break;
        case PropKind::Flag: host.setFlag(p.key, g_value_get_boolean(value) != FALSE); break;
        case PropKind::Int64: host.setNumber64(p.key, static_cast<std::int64_t>(g_value_get_int64(value))); break;
        // The host has no setter for sizes, so there is nothing to do for this kind.
        case PropKind::Size: break;
        }
    });
}

// GObject runs this once, before the first instance. The properties and signals have to be
// registered here, since every Peer looks them up in the tables filled below.
static void downloader_down_load_class_init(DownloaderDownLoadClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->constructed = downloader_down_load_constructed;
    object->dispose = downloader_down_load_dispose;
    object->finalize = downloader_down_load_finalize;
    object->get_property = downloader_down_load_get_property;
    object->set_property = downloader_down_load_set_property;

    // g_object_class_install_properties() wants an unused first slot and a count that includes it:
    // 3 properties would make an array of 4, with ids 1 to 3.
    g_props[0] = nullptr;
    for (const PropInfo& p : kProps)
        g_props[propertyId(p.key)] = newSpec(p);
    g_object_class_install_properties(object, static_cast<guint>(g_props.size()), g_props.data());

    const GType type = G_TYPE_FROM_CLASS(klass);
    for (const EventInfo& e : kEvents)
        g_eventSignals[indexOf(e.key)] = newEventSignal(e, type);
    // The two box signals return a value, so they carry an accumulator that decides which
    // handler's answer counts. The argument types must stay as Peer::messageBox() passes them:
    // text, title, style.
    g_messageBoxSignal = g_signal_new("message-box", type, G_SIGNAL_RUN_LAST, 0, firstNonZero, nullptr, nullptr,
                                      G_TYPE_INT, 3, G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE,
                                      G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_INT);
    // The arguments have static scope but the returned text does not: a handler returns a newly
    // allocated string, and Peer::inputBox() frees the one that comes out of the emission.
    g_inputBoxSignal =
        g_signal_new("input-box", type, G_SIGNAL_RUN_LAST, 0, firstText, nullptr, nullptr, G_TYPE_STRING, 3,
                     G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE,
                     G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE);
    // Without a marshaller named, GLib uses its generic one, which works from the two types given
    // here.
    g_progressSignal = g_signal_new("progress", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 2,
                                    G_TYPE_INT64, G_TYPE_INT64);
}

// ---- the C interface ----

extern "C" {

// Creates the object and its control in one step. The caller owns the result; when the control
// cannot be created, GLib drops the half-made object and this returns NULL with error set.
DownloaderDownLoad* downloader_down_load_new(GError** error)
{
    return static_cast<DownloaderDownLoad*>(g_initable_new(DOWNLOADER_TYPE_DOWN_LOAD, nullptr, error, nullptr));
}

DownloaderDownLoad* downloader_down_load_new_from_bag(const char* path, GError** error)
{
    g_return_val_if_fail(path != nullptr, nullptr);
    DownloaderDownLoad* self = downloader_down_load_new(error);
    // A bag that cannot be loaded costs the new object too, so the caller gets either an object
    // with its settings or NULL with the reason.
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
    // Has its own try instead of guarded(), because here the caller has an error argument and
    // should get the exception's text, not a line in the log.
    try {
        hostOf(self).loadBag(path);
    } catch (const std::exception& e) {
        setError(error, DOWNLOADER_ERROR_BAG_FILE, e.what());
        return FALSE;
    }
    // Loading sends no notices of its own, yet every setting may have changed.
    notifyPersisted(self);
    return TRUE;
}

// Reports a failure as load_bag does, with the exception's text under the same code. Nothing in
// the object changes here, so no notices follow.
gboolean downloader_down_load_save_bag(DownloaderDownLoad* self, const char* path, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    g_return_val_if_fail(path != nullptr, FALSE);
    try {
        hostOf(self).saveBag(path);
    } catch (const std::exception& e) {
        setError(error, DOWNLOADER_ERROR_BAG_FILE, e.what());
        return FALSE;
    }
    return TRUE;
}

// The blocking forms differ only in the LongMethod they name. Handlers of the object's signals run
// inside the call, and may drop the caller's reference; runBlocking() holds one of its own for
// that.
gboolean downloader_down_load_get_file_information(DownloaderDownLoad* self, GCancellable* cancellable, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    return runBlocking(self, LongMethod::GetFileInformation, cancellable, error);
}
gboolean downloader_down_load_download(DownloaderDownLoad* self, GCancellable* cancellable, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    return runBlocking(self, LongMethod::DownLoad, cancellable, error);
}
gboolean downloader_down_load_dl_resume(DownloaderDownLoad* self, GCancellable* cancellable, GError** error)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    return runBlocking(self, LongMethod::DLResume, cancellable, error);
}

// Passes its own address as the tag. The _finish function below must name the same one, so a new
// pair copied from this has to change both places.
void downloader_down_load_get_file_information_async(DownloaderDownLoad* self, GCancellable* cancellable,
                                                     GAsyncReadyCallback callback, gpointer user_data)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    runAsync(self, LongMethod::GetFileInformation, cancellable, callback, user_data,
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
    runAsync(self, LongMethod::DownLoad, cancellable, callback, user_data,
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
    runAsync(self, LongMethod::DLResume, cancellable, callback, user_data,
             reinterpret_cast<gpointer>(downloader_down_load_dl_resume_async));
}
gboolean downloader_down_load_dl_resume_finish(DownloaderDownLoad* self, GAsyncResult* result, GError** error)
{
    return finishAsync(self, result, reinterpret_cast<gpointer>(downloader_down_load_dl_resume_async), error);
}

// Goes to the host's cancel(), whereas a GCancellable given to a long method goes to its stop().
void downloader_down_load_cancel(DownloaderDownLoad* self)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    // Held as in a long method, for a handler that drops the last reference while this is still
    // running.
    Hold hold(self);
    guardedVoid([&] { hostOf(self).cancel(); });
}

void downloader_down_load_pause(DownloaderDownLoad* self, gboolean pause)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    Hold hold(self);
    // A gboolean is an int, and the comparison makes any value but 0 count as true.
    guardedVoid([&] { hostOf(self).pause(pause != FALSE); });
}

} // extern "C"

namespace {

// Returns a copy that the caller must free with g_free(). When the host throws, the caller still
// gets an empty string, so NULL comes back for a wrong self or a failed check, not for missing
// text.
char* getText(DownloaderDownLoad* self, Prop prop)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), nullptr);
    char* text = guarded([&] { return g_strdup(hostOf(self).text(prop).c_str()); }, nullptr);
    return text ? text : g_strdup("");
}
// Zero stands for a number that the host does not have and for a host that threw, so a caller
// cannot tell these from a real 0.
gint getLong(DownloaderDownLoad* self, Prop prop)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), 0);
    return guarded([&] { return static_cast<gint>(hostOf(self).number(prop).value_or(0)); }, 0);
}
// As getLong(), for numbers that need 64 bits. The fallback is spelt gint64{0} to match what the
// lambda returns.
gint64 getInt64(DownloaderDownLoad* self, Prop prop)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), 0);
    return guarded([&] { return static_cast<gint64>(hostOf(self).number64(prop).value_or(0)); }, gint64{0});
}
// Sizes come through the host's size(), which gives a plain number, so there is no missing value
// to replace.
gint64 getSize(DownloaderDownLoad* self, Prop prop)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), 0);
    return guarded([&] { return static_cast<gint64>(hostOf(self).size(prop)); }, gint64{0});
}
gboolean getFlag(DownloaderDownLoad* self, Prop prop)
{
    g_return_val_if_fail(DOWNLOADER_IS_DOWN_LOAD(self), FALSE);
    return guarded([&] { return hostOf(self).flag(prop) ? TRUE : FALSE; }, FALSE);
}
// NULL and an empty string do the same: both set empty text. A setter has no error argument, so an
// exception from the host ends as a warning in the log.
void setText(DownloaderDownLoad* self, Prop prop, const char* text)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    guardedVoid([&] { hostOf(self).setText(prop, text ? text : ""); });
}
// The value goes to the host as it is; the range in the property's spec applies to g_object_set(),
// not to this direct way.
void setLong(DownloaderDownLoad* self, Prop prop, gint value)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    guardedVoid([&] { hostOf(self).setNumber(prop, static_cast<std::int32_t>(value)); });
}
void setInt64(DownloaderDownLoad* self, Prop prop, gint64 value)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    guardedVoid([&] { hostOf(self).setNumber64(prop, static_cast<std::int64_t>(value)); });
}
// Makes one true value out of any non-zero gboolean before it reaches the host.
void setFlag(DownloaderDownLoad* self, Prop prop, gboolean value)
{
    g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));
    guardedVoid([&] { hostOf(self).setFlag(prop, value != FALSE); });
}

} // namespace

extern "C" {
// The accessors from here on bind a public name to one Prop and leave checks, copies and
// exceptions to the helpers above. The helper must fit the property's kind in the table, as the
// compiler cannot check that.
char* downloader_down_load_get_url(DownloaderDownLoad* self) { return getText(self, Prop::Url); }
void downloader_down_load_set_url(DownloaderDownLoad* self, const char* url) { setText(self, Prop::Url, url); }
gint downloader_down_load_get_chunk(DownloaderDownLoad* self) { return getLong(self, Prop::Chunk); }
void downloader_down_load_set_chunk(DownloaderDownLoad* self, gint chunk) { setLong(self, Prop::Chunk, chunk); }
char* downloader_down_load_get_save_location(DownloaderDownLoad* self) { return getText(self, Prop::SaveLocation); }
void downloader_down_load_set_save_location(DownloaderDownLoad* self, const char* location)
{
    setText(self, Prop::SaveLocation, location);
}
gboolean downloader_down_load_get_keep_type(DownloaderDownLoad* self) { return getFlag(self, Prop::KeepType); }
void downloader_down_load_set_keep_type(DownloaderDownLoad* self, gboolean keep)
{
    setFlag(self, Prop::KeepType, keep);
}
gboolean downloader_down_load_get_online_check(DownloaderDownLoad* self) { return getFlag(self, Prop::OnlineCheck); }
void downloader_down_load_set_online_check(DownloaderDownLoad* self, gboolean check)
{
    setFlag(self, Prop::OnlineCheck, check);
}
gboolean downloader_down_load_get_prompt_overwrite(DownloaderDownLoad* self)
{
    return getFlag(self, Prop::PromptOverwrite);
}
void downloader_down_load_set_prompt_overwrite(DownloaderDownLoad* self, gboolean prompt)
{
    setFlag(self, Prop::PromptOverwrite, prompt);
}
gint downloader_down_load_get_rollback(DownloaderDownLoad* self) { return getLong(self, Prop::Rollback); }
void downloader_down_load_set_rollback(DownloaderDownLoad* self, gint rollback)
{
    setLong(self, Prop::Rollback, rollback);
}
// This and the getters down to the error cause have no setter beside them: they report the
// control's state.
gboolean downloader_down_load_get_in_dl(DownloaderDownLoad* self) { return getFlag(self, Prop::InDL); }
gboolean downloader_down_load_get_a_resume(DownloaderDownLoad* self) { return getFlag(self, Prop::AResume); }
gboolean downloader_down_load_get_c_pause(DownloaderDownLoad* self) { return getFlag(self, Prop::CPause); }
gboolean downloader_down_load_get_c_cancel(DownloaderDownLoad* self) { return getFlag(self, Prop::CCancel); }
gboolean downloader_down_load_get_resume_supported(DownloaderDownLoad* self)
{
    return getFlag(self, Prop::ResumeSupported);
}
gboolean downloader_down_load_get_connected(DownloaderDownLoad* self) { return getFlag(self, Prop::Connected); }
gboolean downloader_down_load_get_file_exists(DownloaderDownLoad* self) { return getFlag(self, Prop::FileExists); }
// Sizes have a helper and a 64-bit type of their own; a file of 3000000000 bytes would not fit a
// gint.
gint64 downloader_down_load_get_file_size(DownloaderDownLoad* self) { return getSize(self, Prop::FileSize); }
gint64 downloader_down_load_get_bytes_received(DownloaderDownLoad* self) { return getSize(self, Prop::BytesReceived); }
gint downloader_down_load_get_error_kind(DownloaderDownLoad* self) { return getLong(self, Prop::ErrorKind); }
char* downloader_down_load_get_error_cause(DownloaderDownLoad* self) { return getText(self, Prop::ErrorCause); }
gint downloader_down_load_get_header_timeout(DownloaderDownLoad* self) { return getLong(self, Prop::HeaderTimeout); }
void downloader_down_load_set_header_timeout(DownloaderDownLoad* self, gint seconds)
{
    setLong(self, Prop::HeaderTimeout, seconds);
}
gint downloader_down_load_get_stall_timeout(DownloaderDownLoad* self) { return getLong(self, Prop::StallTimeout); }
void downloader_down_load_set_stall_timeout(DownloaderDownLoad* self, gint seconds)
{
    setLong(self, Prop::StallTimeout, seconds);
}
char* downloader_down_load_get_ca_file(DownloaderDownLoad* self) { return getText(self, Prop::CaFile); }
void downloader_down_load_set_ca_file(DownloaderDownLoad* self, const char* path) { setText(self, Prop::CaFile, path); }
char* downloader_down_load_get_request_headers(DownloaderDownLoad* self) { return getText(self, Prop::RequestHeaders); }
void downloader_down_load_set_request_headers(DownloaderDownLoad* self, const char* lines)
{
    setText(self, Prop::RequestHeaders, lines);
}
char* downloader_down_load_get_user_agent(DownloaderDownLoad* self) { return getText(self, Prop::UserAgent); }
void downloader_down_load_set_user_agent(DownloaderDownLoad* self, const char* agent)
{
    setText(self, Prop::UserAgent, agent);
}
char* downloader_down_load_get_referrer(DownloaderDownLoad* self) { return getText(self, Prop::Referrer); }
void downloader_down_load_set_referrer(DownloaderDownLoad* self, const char* address)
{
    setText(self, Prop::Referrer, address);
}
char* downloader_down_load_get_cookie_file(DownloaderDownLoad* self) { return getText(self, Prop::CookieFile); }
void downloader_down_load_set_cookie_file(DownloaderDownLoad* self, const char* path)
{
    setText(self, Prop::CookieFile, path);
}
char* downloader_down_load_get_cookies(DownloaderDownLoad* self) { return getText(self, Prop::Cookies); }
void downloader_down_load_set_cookies(DownloaderDownLoad* self, const char* cookies)
{
    setText(self, Prop::Cookies, cookies);
}
// Counted in 64 bits all the way, so a limit above 2147483647 bytes a second passes through
// unchanged.
gint64 downloader_down_load_get_rate_limit(DownloaderDownLoad* self) { return getInt64(self, Prop::RateLimit); }
void downloader_down_load_set_rate_limit(DownloaderDownLoad* self, gint64 bytes_per_second)
{
    setInt64(self, Prop::RateLimit, bytes_per_second);
}
gint downloader_down_load_get_status_code(DownloaderDownLoad* self) { return getLong(self, Prop::StatusCode); }
char* downloader_down_load_get_user_name(DownloaderDownLoad* self) { return getText(self, Prop::UserName); }
void downloader_down_load_set_user_name(DownloaderDownLoad* self, const char* name)
{
    setText(self, Prop::UserName, name);
}
// This interface has a setter and no getter for the password, unlike the user name above.
void downloader_down_load_set_password(DownloaderDownLoad* self, const char* password)
{
    setText(self, Prop::Password, password);
}
gboolean downloader_down_load_get_netrc(DownloaderDownLoad* self) { return getFlag(self, Prop::Netrc); }
void downloader_down_load_set_netrc(DownloaderDownLoad* self, gboolean read) { setFlag(self, Prop::Netrc, read); }
char* downloader_down_load_get_checksum(DownloaderDownLoad* self) { return getText(self, Prop::Checksum); }
void downloader_down_load_set_checksum(DownloaderDownLoad* self, const char* checksum)
{
    setText(self, Prop::Checksum, checksum);
}
gint downloader_down_load_get_connections(DownloaderDownLoad* self) { return getLong(self, Prop::Connections); }
void downloader_down_load_set_connections(DownloaderDownLoad* self, gint count)
{
    setLong(self, Prop::Connections, count);
}
char* downloader_down_load_get_content_disposition(DownloaderDownLoad* self)
{
    return getText(self, Prop::ContentDisposition);
}

} // extern "C"
