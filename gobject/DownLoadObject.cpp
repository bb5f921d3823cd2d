// DownloaderDownLoad: a host of the registered DownLoad control that presents
// it as a GObject. Properties, methods and events go through the control's
// dispatch and event interfaces by their identifiers; nothing of the control's
// own code is linked in.
#include "gobject/downloader-gobject.h"

#include "control/Identifiers.h"
#include "gobject/GLibServices.h"
#include "platform/runtime/Component.h"
#include "platform/runtime/PropertyBag.h"
#include "platform/runtime/Registry.h"
#include "platform/runtime/Text.h"

#include <array>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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
    PROP_ERROR_CAUSE,
    N_PROPS
};

enum class Kind { Text, Long, Flag };

struct PropInfo {
    const char* name;
    DispId id;
    Kind kind;
    bool writable;
    bool persisted;
    const char* blurb;
};

// In the order of the enum above, from PROP_URL.
constexpr std::array<PropInfo, N_PROPS - 1> kProps{{
    {"url", ids::disp::kUrl, Kind::Text, true, true, "Address of the file to fetch"},
    {"chunk", ids::disp::kChunk, Kind::Long, true, true, "Bytes asked per read"},
    {"save-location", ids::disp::kSaveLocation, Kind::Text, true, true, "Path of the file to write"},
    {"keep-type", ids::disp::kKeepType, Kind::Flag, true, true, "Give the file the address's extension"},
    {"online-check", ids::disp::kOnlineCheck, Kind::Flag, true, true, "Test the connection first"},
    {"prompt-overwrite", ids::disp::kPromptOverwrite, Kind::Flag, true, true, "Ask before replacing a file"},
    {"rollback", ids::disp::kRollback, Kind::Long, true, false, "A number kept for the host"},
    {"in-dl", ids::disp::kInDL, Kind::Flag, false, false, "A download loop is writing"},
    {"a-resume", ids::disp::kAResume, Kind::Flag, false, false, "The server can resume"},
    {"c-pause", ids::disp::kCPause, Kind::Flag, false, false, "A pause is requested"},
    {"c-cancel", ids::disp::kCCancel, Kind::Flag, false, false, "A cancel is requested"},
    {"resume-supported", ids::disp::kResumeSupported, Kind::Flag, false, false, "The server can resume"},
    {"connected", ids::disp::kConnected, Kind::Flag, false, false, "Result of the connection test"},
    {"file-exists", ids::disp::kFileExists, Kind::Flag, false, false, "The header request found the file"},
    {"file-size", ids::disp::kFileSize, Kind::Long, false, false, "Size of the remote file"},
    {"error-cause", ids::disp::kErrorCause, Kind::Text, false, false, "Why the last long method failed"},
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

GParamSpec* g_props[N_PROPS];
guint g_signals[N_SIGNALS];

// Every reference and the object's back pointer live here, so that the C
// struct stays plain data.
class Host final : public ControlSite, public EventSink, public PropertyNotifySink {
public:
    explicit Host(GObject* owner)
        : owner_(owner),
          services_(glib::BoxHandlers{[this] { return canAsk(); },
                                      [this](auto t, auto c, int s) { return messageBox(t, c, s); },
                                      [this](auto p, auto c, auto d) { return inputBox(p, c, d); }})
    {}

    ~Host() { detach(); }

    // Creates and sites the control; false with `error()` set on failure.
    bool create()
    {
        const CreateResult r = createInstance(ids::kProgIdDownLoad, ids::kIidDownLoad, control_.put());
        if (!hr::succeeded(r.hr) || !control_) {
            error_ = r.error.empty() ? std::string("cannot create ") + ids::kProgIdDownLoad : r.error;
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
        refreshReadOnly(false);
        return true;
    }

    void detach()
    {
        if (site_) {
            site_->unadviseNotify(this);
            site_->unadvise(this);
            // A method still running (disposed from a handler) keeps this
            // site, or it would fall back on services of its own; the host
            // lives on until the object is finalized, after the method.
            if (running_ == 0)
                site_->setClientSite(nullptr);
            error_ = "the object was disposed";
        }
        site_ = {};
        persist_ = {};
        control_ = {};
    }

    const std::string& error() const { return error_; }
    bool ready()
    {
        if (control_)
            return true;
        if (!warned_) {
            warned_ = true;
            g_warning("Downloader.DownLoad: no control: %s", error_.c_str());
        }
        return false;
    }

    Variant get(DispId id)
    {
        Variant v;
        if (!ready() || !hr::succeeded(control_->invoke(id, InvokeKind::Get, {}, &v)))
            return {};
        return v;
    }
    void let(DispId id, Variant v)
    {
        if (ready())
            control_->invoke(id, InvokeKind::Let, {&v, 1}, nullptr);
    }
    void call(DispId id, std::span<Variant> args = {})
    {
        if (!ready())
            return;
        const Ptr<Dispatch> control = control_; // a handler may dispose the object
        ++running_;
        struct Done {
            int& n;
            ~Done() { --n; }
        } done{running_};
        control->invoke(id, InvokeKind::Method, args, nullptr);
        refreshReadOnly(true);
    }

    // The control announces only what a setter changed; what its methods
    // change is found by looking, at every event and after every method, so
    // that a binding to a read-only property follows it too.
    void refreshReadOnly(bool notify)
    {
        for (std::size_t i = 0; i < kProps.size(); ++i) {
            if (!control_)
                return; // a handler of the last notice disposed the object
            if (kProps[i].writable)
                continue;
            Variant now;
            if (!hr::succeeded(control_->invoke(kProps[i].id, InvokeKind::Get, {}, &now)))
                continue;
            if (now == readOnly_[i])
                continue;
            readOnly_[i] = std::move(now);
            if (notify)
                g_object_notify_by_pspec(owner_, g_props[PROP_URL + i]);
        }
    }

    // Throws std::runtime_error with the reason.
    void loadBag(const std::filesystem::path& path)
    {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            throw std::runtime_error("no property bag file " + path.string());
        MemoryPropertyBag bag = loadPropertyBagFile(path);
        if (!ready())
            throw std::runtime_error(error_);
        if (!hr::succeeded(persist_->load(bag)))
            throw std::runtime_error("the control cannot be loaded from " + path.string());
    }
    void saveBag(const std::filesystem::path& path)
    {
        if (!ready())
            throw std::runtime_error(error_);
        MemoryPropertyBag bag;
        if (!hr::succeeded(persist_->save(bag)))
            throw std::runtime_error("the control cannot be saved");
        savePropertyBagFile(path, bag);
    }

    // ControlSite
    PlatformServices* services() override { return &services_; }

    // EventSink
    void onEvent(DispId id, std::span<Variant> args) override
    {
        for (std::size_t i = 0; i < kEvents.size(); ++i) {
            const EventInfo& e = kEvents[i];
            if (e.id != id)
                continue;
            refreshReadOnly(true);
            const guint signal = g_signals[SIG_DL_COMPLETE + i];
            if (e.arg == G_TYPE_NONE) {
                g_signal_emit(owner_, signal, 0);
            } else if (e.arg == G_TYPE_INT) {
                const gint n = args.empty() ? 0 : args[0].toLong().value_or(0);
                g_signal_emit(owner_, signal, 0, n);
            } else {
                const std::string text = args.empty() ? std::string() : toUtf8(args[0].toText());
                g_signal_emit(owner_, signal, 0, text.c_str());
            }
            return;
        }
    }

    // PropertyNotifySink
    void onChanged(DispId id, std::u16string_view) override
    {
        for (std::size_t i = 0; i < kProps.size(); ++i)
            if (kProps[i].id == id)
                g_object_notify_by_pspec(owner_, g_props[PROP_URL + i]);
    }

private:
    bool canAsk()
    {
        // The overwrite question needs both boxes answered.
        return g_signal_has_handler_pending(owner_, g_signals[SIG_MESSAGE_BOX], 0, TRUE) &&
               g_signal_has_handler_pending(owner_, g_signals[SIG_INPUT_BOX], 0, TRUE);
    }
    std::optional<int> messageBox(std::u16string_view text, std::u16string_view title, int style)
    {
        if (!g_signal_has_handler_pending(owner_, g_signals[SIG_MESSAGE_BOX], 0, TRUE))
            return std::nullopt;
        gint button = 0;
        g_signal_emit(owner_, g_signals[SIG_MESSAGE_BOX], 0, toUtf8(text).c_str(), toUtf8(title).c_str(), style,
                      &button);
        return button != 0 ? std::optional<int>(button) : std::nullopt;
    }
    std::optional<std::u16string> inputBox(std::u16string_view prompt, std::u16string_view title,
                                           std::u16string_view defaultAnswer)
    {
        if (!g_signal_has_handler_pending(owner_, g_signals[SIG_INPUT_BOX], 0, TRUE))
            return std::nullopt;
        gchar* answer = nullptr;
        g_signal_emit(owner_, g_signals[SIG_INPUT_BOX], 0, toUtf8(prompt).c_str(), toUtf8(title).c_str(),
                      toUtf8(defaultAnswer).c_str(), &answer);
        if (!answer)
            return std::nullopt;
        std::u16string text = fromUtf8(answer);
        g_free(answer);
        return text;
    }

    GObject* owner_;
    glib::GLibServices services_;
    Ptr<Dispatch> control_;
    Ptr<Control> site_;
    Ptr<PersistPropertyBag> persist_;
    std::string error_;
    bool warned_ = false;
    int running_ = 0; // methods of the control under way
    std::array<Variant, kProps.size()> readOnly_; // as last notified; writable ones unused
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

// GLib's C macro casts the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE(DownloaderDownLoad, downloader_down_load, G_TYPE_OBJECT)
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

} // namespace

static void downloader_down_load_init(DownloaderDownLoad* self) { self->host = nullptr; }

static void downloader_down_load_constructed(GObject* object)
{
    auto* self = DOWNLOADER_DOWN_LOAD(object);
    G_OBJECT_CLASS(downloader_down_load_parent_class)->constructed(object);
    guardedVoid([&] {
        self->host = new Host(object);
        self->host->create();
    });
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
    const PropInfo& p = kProps[id - PROP_URL];
    guardedVoid([&] {
        const Variant v = self->host->get(p.id);
        switch (p.kind) {
        case Kind::Text: g_value_set_string(value, toUtf8(v.toText()).c_str()); break;
        case Kind::Long: g_value_set_int(value, v.toLong().value_or(0)); break;
        case Kind::Flag: g_value_set_boolean(value, v.toFlag().value_or(kFalse).value != 0); break;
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
        case Kind::Text: spec = g_param_spec_string(p.name, nullptr, p.blurb, nullptr, flags); break;
        case Kind::Long: spec = g_param_spec_int(p.name, nullptr, p.blurb, G_MININT32, G_MAXINT32, 0, flags); break;
        case Kind::Flag: spec = g_param_spec_boolean(p.name, nullptr, p.blurb, FALSE, flags); break;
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
}

// ---- the C interface ----

extern "C" {

DownloaderDownLoad* downloader_down_load_new(GError** error)
{
    auto* self = static_cast<DownloaderDownLoad*>(g_object_new(DOWNLOADER_TYPE_DOWN_LOAD, nullptr));
    if (!self->host || !self->host->error().empty()) {
        setError(error, DOWNLOADER_ERROR_CREATE,
                 self->host ? self->host->error() : std::string("cannot create ") + ids::kProgIdDownLoad);
        g_object_unref(self);
        return nullptr;
    }
    return self;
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

#define DL_CALL(dispid)                                                                                                \
    do {                                                                                                               \
        g_return_if_fail(DOWNLOADER_IS_DOWN_LOAD(self));                                                               \
        Hold hold(self);                                                                                               \
        guardedVoid([&] { self->host->call(dispid); });                                                                \
    } while (0)

void downloader_down_load_get_file_information(DownloaderDownLoad* self) { DL_CALL(ids::disp::kGetFileInformation); }
void downloader_down_load_download(DownloaderDownLoad* self) { DL_CALL(ids::disp::kDownLoad); }
void downloader_down_load_dl_resume(DownloaderDownLoad* self) { DL_CALL(ids::disp::kDLResume); }
void downloader_down_load_cancel(DownloaderDownLoad* self) { DL_CALL(ids::disp::kCancel); }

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
gint downloader_down_load_get_file_size(DownloaderDownLoad* self) { return getLong(self, ids::disp::kFileSize); }
char* downloader_down_load_get_error_cause(DownloaderDownLoad* self) { return getText(self, ids::disp::kErrorCause); }

} // extern "C"
