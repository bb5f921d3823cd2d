// The typed client: one table of the control's members, and the hosting
// around them.
#include "downloader/DownLoadClient.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <utility>

namespace dl {

using namespace dl::com;
using P = DownLoadProperty;

namespace {

// Wraps a control reached through Dispatch in typed members: a getter or setter picks a dispatch
// identifier, goes through get or let into Impl, and comes back as a value or a CallResult. Impl
// is also the site and sink that the control calls back into, so events travel the other way, from
// the control through Impl to the user's handler. A handler may destroy the client in mid-call, so
// Impl counts the calls and events running in it and is freed by the last one. Without a hosted
// control, calls answer NotSupported and reads come back empty or with a default.
constexpr DownLoadPropertyInfo kProperties[] = {
    {P::Url, "Url", VarType::Text, true, false},
    {P::Chunk, "CHUNK", VarType::Long, true, false},
    {P::SaveLocation, "SaveLocation", VarType::Text, true, false},
    {P::KeepType, "KeepType", VarType::Flag, true, false},
    {P::OnlineCheck, "OnlineCheck", VarType::Flag, true, false},
    {P::PromptOverwrite, "PromptOverwrite", VarType::Flag, true, false},
    {P::Rollback, "ROLLBACK", VarType::Long, true, false},
    {P::InDL, "InDL", VarType::Flag, false, false},
    {P::AResume, "AResume", VarType::Flag, false, false},
    {P::CPause, "CPause", VarType::Flag, false, false},
    {P::CCancel, "CCancel", VarType::Flag, false, false},
    {P::ResumeSupported, "ResumeSupported", VarType::Flag, false, false},
    {P::Connected, "Connected", VarType::Flag, false, false},
    {P::FileExists, "FileExists", VarType::Flag, false, false},
    {P::FileSize, "FileSize", VarType::Long, false, false},
    {P::ErrorCause, "ErrorCause", VarType::Text, false, true},
    {P::ErrorKind, "ErrorKind", VarType::Long, false, true},
    {P::AnySize, "AnySize", VarType::Flag, true, true},
    {P::FileSize64, "FileSize64", VarType::Int64, false, true},
    {P::BytesWritten64, "BytesWritten64", VarType::Int64, false, true},
    {P::StrictResume, "StrictResume", VarType::Flag, true, true},
    {P::ResumeUnverified, "ResumeUnverified", VarType::Flag, false, true},
    {P::HeaderTimeout, "HeaderTimeout", VarType::Long, true, true},
    {P::StallTimeout, "StallTimeout", VarType::Long, true, true},
    {P::CaFile, "CaFile", VarType::Text, true, true},
    {P::RequestHeaders, "RequestHeaders", VarType::Text, true, true},
    {P::UserAgent, "UserAgent", VarType::Text, true, true},
    {P::Referrer, "Referrer", VarType::Text, true, true},
    {P::CookieFile, "CookieFile", VarType::Text, true, true},
    {P::Cookies, "Cookies", VarType::Text, true, true},
    {P::RateLimit, "RateLimit", VarType::Int64, true, true},
    {P::StatusCode, "StatusCode", VarType::Long, false, true},
    {P::UserName, "UserName", VarType::Text, true, true},
    {P::Password, "Password", VarType::Text, true, true},
    {P::Netrc, "Netrc", VarType::Flag, true, true},
    {P::Checksum, "Checksum", VarType::Text, true, true},
    {P::Connections, "Connections", VarType::Long, true, true},
    {P::ContentDisposition, "ContentDisposition", VarType::Text, false, true},
};

// Compares each row's enum value with its index, because downLoadPropertyInfo uses the enum value
// as the index without searching. Two rows swapped by mistake would otherwise describe each
// other's property.
constexpr bool rowsFollowTheEnum()
{
    for (std::size_t i = 0; i < std::size(kProperties); ++i)
        if (static_cast<std::size_t>(kProperties[i].property) != i)
            return false;
    // ContentDisposition is 37 and the table has 38 rows, so 37 + 1 matches. A property added
    // after it needs its row and its name here in place of ContentDisposition, or the build stops.
    return static_cast<std::size_t>(P::ContentDisposition) + 1 == std::size(kProperties);
}
static_assert(rowsFollowTheEnum(), "kProperties lines up with DownLoadProperty, one row each, in its order");

// A switch, so that the compiler names a property left without its identifier.
constexpr DispId dispId(P p)
{
    using namespace ids::disp;
    switch (p) {
    case P::Url: return kUrl;
    case P::Chunk: return kChunk;
    case P::SaveLocation: return kSaveLocation;
    case P::KeepType: return kKeepType;
    case P::OnlineCheck: return kOnlineCheck;
    case P::PromptOverwrite: return kPromptOverwrite;
    case P::Rollback: return kRollback;
    case P::InDL: return kInDL;
    case P::AResume: return kAResume;
    case P::CPause: return kCPause;
    case P::CCancel: return kCCancel;
    case P::ResumeSupported: return kResumeSupported;
    case P::Connected: return kConnected;
    case P::FileExists: return kFileExists;
    case P::FileSize: return kFileSize;
    case P::ErrorCause: return kErrorCause;
    case P::ErrorKind: return kErrorKind;
    case P::AnySize: return kAnySize;
    case P::FileSize64: return kFileSize64;
    case P::BytesWritten64: return kBytesWritten64;
    case P::StrictResume: return kStrictResume;
    case P::ResumeUnverified: return kResumeUnverified;
    case P::HeaderTimeout: return kHeaderTimeout;
    case P::StallTimeout: return kStallTimeout;
    case P::CaFile: return kCaFile;
    case P::RequestHeaders: return kRequestHeaders;
    case P::UserAgent: return kUserAgent;
    case P::Referrer: return kReferrer;
    case P::CookieFile: return kCookieFile;
    case P::Cookies: return kCookies;
    case P::RateLimit: return kRateLimit;
    case P::StatusCode: return kStatusCode;
    case P::UserName: return kUserName;
    case P::Password: return kPassword;
    case P::Netrc: return kNetrc;
    case P::Checksum: return kChecksum;
    case P::Connections: return kConnections;
    case P::ContentDisposition: return kContentDisposition;
    }
    // A property without a case would end here. Two of them would share 0, which
    // identifiersAreDistinct rejects.
    return 0;
}

// Two members given one identifier (as two branches may, each taking the
// next free one) would reach each other's value.
constexpr bool identifiersAreDistinct()
{
    // Compares each pair once, as j starts after i: 38 rows make 703 comparisons, all at compile
    // time.
    for (std::size_t i = 0; i < std::size(kProperties); ++i)
        for (std::size_t j = i + 1; j < std::size(kProperties); ++j)
            if (dispId(kProperties[i].property) == dispId(kProperties[j].property))
                return false;
    return true;
}
static_assert(identifiersAreDistinct(), "each property has a dispatch identifier of its own");

// The inverse of dispId, by a scan of the table. Identifiers are distinct, so the first match is
// the only one; nullopt means the identifier belongs to no property, and onChanged then drops the
// notice.
std::optional<P> propertyOf(DispId id)
{
    for (const DownLoadPropertyInfo& row : kProperties)
        if (dispId(row.property) == id)
            return row.property;
    return std::nullopt;
}

CallResult resultOf(HResult h)
{
    // Busy and NotSupported are failure codes too, with the top bit set and so negative. They have
    // to be picked out before the general test, which would turn both into Failed.
    if (h == hr::kBusy)
        return CallResult::Busy;
    if (h == hr::kMemberNotFound)
        return CallResult::NotSupported;
    // Any non-negative code is a success, so kFalse (1) reads as Ok as well.
    return hr::succeeded(h) ? CallResult::Ok : CallResult::Failed;
}

// The kind a failure has by its error code alone, for a build without ErrorKind.
std::int32_t kindOfCode(std::int32_t code)
{
    using namespace ids::error_kind;
    // lastFailure passes lastCode_ here. A long method sets that to 0 as it starts, so 0 also
    // covers a method that raised no DLECode.
    switch (code) {
    case 0: return kNone;
    case 2: // 404
    case 7: // no resume
    case 401:
    case 403: return kReply;
    case 4: return kCancelled;
    case 5: return kNetwork; // no connection
    case 6: return kFile; // no file to resume
    default: return kOther;
    }
}

// An event's text in place when it is one, else converted.
class TextArg {
public:
    // The view points either into the event's own argument or into converted_. In onEvent the
    // temporary lives until the handler's call has returned, so a handler that wants the text for
    // longer has to copy it.
    explicit TextArg(std::span<Variant> args)
    {
        if (args.empty())
            return;
        if (const auto* t = args[0].get<std::u16string>()) {
            view_ = *t;
        } else {
            converted_ = args[0].toText();
            view_ = converted_;
        }
    }
    // A copy's view_ would still point into the converted_ of the object it was copied from, and
    // dangle once that one is gone.
    TextArg(const TextArg&) = delete;
    TextArg& operator=(const TextArg&) = delete;
    std::u16string_view view() const { return view_; }

private:
    std::u16string converted_;
    std::u16string_view view_;
};

// The control raises its counts as Longs: read those without the conversion.
std::int32_t numberArg(std::span<Variant> args)
{
    // An event without arguments, or with one that does not convert to a Long, counts as 0 and is
    // still delivered.
    if (args.empty())
        return 0;
    if (const auto* n = args[0].get<std::int32_t>())
        return *n;
    return args[0].toLong().value_or(0);
}

// created() returns a reference, so a client without an Impl needs an object that outlives it to
// refer to.
const CreateResult kLetGo{hr::kFail, "the client let go of its control"};

} // namespace

std::span<const DownLoadPropertyInfo> downLoadProperties() { return kProperties; }

const DownLoadPropertyInfo& downLoadPropertyInfo(DownLoadProperty p)
{
    // Direct indexing, which rowsFollowTheEnum makes correct for every enumerator. The value must
    // be an enumerator: nothing checks the range here.
    return kProperties[static_cast<std::size_t>(p)];
}

// Ignores case, so "chunk" finds the row named "CHUNK"; nullopt when no row has the name.
std::optional<DownLoadProperty> downLoadPropertyNamed(std::string_view name)
{
    const auto same = [&](std::string_view n) {
        // The sizes are compared first because std::equal takes only the start of name and would
        // read past the end of a shorter one.
        return n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char x, char y) {
                   // tolower is defined only for unsigned char values and EOF, so a negative char
                   // has to be cast first.
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const DownLoadPropertyInfo& row : kProperties)
        if (same(row.name))
            return row.property;
    return std::nullopt;
}

// The site and the sinks the control holds. It outlives the client while a
// call into the control or an event runs in it, so that a handler may
// destroy the client: the last of them frees it.
class DownLoadClient::Impl final : public ControlSite, public EventSink, public PropertyNotifySink {
public:
    // Lives on the heap only: the destructor is private, and leave or destroy deletes the object.
    explicit Impl(PlatformServices* services) : services_(services) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Counts a call or an event running in it.
    class Hold {
    public:
        // Must be declared before any local that still needs Impl or the control. Locals go in
        // reverse order, so the hold is let go last, and that may delete the Impl.
        explicit Hold(Impl* impl) : impl_(impl) { ++impl_->depth_; }
        ~Hold() { impl_->leave(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Impl* impl_;
    };

    // Out of line: inlined into a caller that holds it twice, the compiler
    // cannot see that the outer hold keeps it alive, and warns of a use after free.
    [[gnu::noinline]] void leave()
    {
        // Say a call is running (depth 1) and raises an event (depth 2) whose handler destroys the
        // client. The event's hold brings the depth to 1 and frees nothing; the call's hold brings
        // it to 0 and deletes the Impl. Nothing may touch a member after this line.
        if (--depth_ == 0 && doomed_)
            delete this;
    }

    void host(Ptr<Dispatch> control)
    {
        // Both interfaces are asked for before anything is stored in control_, so a control that
        // lacks either leaves control_ null. The other members take that as having no control.
        site_ = control.query<Control>(kIidControl);
        persist_ = control.query<PersistPropertyBag>(kIidPersistPropertyBag);
        if (!site_ || !persist_) {
            site_ = {};
            persist_ = {};
            created_ = {hr::kNoInterface, "the registered control does not offer the hosting interfaces"};
            return;
        }
        // From here on the client tests true. The parameter's reference moves in, so no extra
        // addRef is needed.
        control_ = std::move(control);
        // Sited before anything else, so the control never falls back on services of its own.
        site_->setClientSite(this);
        // The control gets plain pointers to this Impl here, with no count on it. letGo has to
        // take back all three before the Impl may be freed.
        site_->advise(this);
        site_->adviseNotify(this);
    }

    void letGo()
    {
        // Cleared first, so that an event the control raises while it is being detached no longer
        // reaches the user's handler.
        sink_ = nullptr;
        if (site_) {
            // Undoes host in reverse order while the references are still held. The control may
            // live on in other hands, and after this it no longer points at an Impl that is about
            // to go.
            site_->unadviseNotify(this);
            site_->unadvise(this);
            site_->setClientSite(nullptr);
        }
        persist_ = {};
        site_ = {};
        control_ = {};
    }

    // The client is gone: freed now, or by the last call or event still running.
    void destroy()
    {
        // Detaches at once even when a call is still running. The rest of that call then finds no
        // sink and delivers nothing more; only the freeing of the Impl waits for the last hold.
        letGo();
        if (depth_ > 0)
            doomed_ = true;
        else
            delete this;
    }

    // nullopt means no control or a read the control refused, which is how an older control
    // without the property shows itself. The answer is not recorded, so reading a property leaves
    // lastHResult alone.
    std::optional<Variant> get(DispId id)
    {
        Variant v;
        if (!control_ || !hr::succeeded(control_->invoke(id, InvokeKind::Get, {}, &v)))
            return std::nullopt;
        return v;
    }

    // The value is taken by copy because arguments go to the control by reference: whatever it
    // writes into v stays here and does not reach the caller.
    CallResult let(DispId id, Variant v)
    {
        if (!control_)
            return CallResult::NotSupported;
        const Hold hold(this); // its change notice may end the client
        // The handler may destroy the client, and letGo then drops control_. This second reference
        // keeps the control alive until its invoke has returned.
        const Ptr<Dispatch> control = control_;
        return answered(control->invoke(id, InvokeKind::Let, {&v, 1}, nullptr));
    }

    CallResult call(DispId id, std::span<Variant> args, bool longMethod)
    {
        if (!control_)
            return CallResult::NotSupported;
        const Hold hold(this);
        const Ptr<Dispatch> control = control_; // a handler may let go of it
        // Kept in case the control turns the call down. If a running method has reported code 7
        // and its handler starts another long method, lastCode_ goes to 0, the control answers
        // busy, and 7 is put back.
        const std::int32_t code = lastCode_;
        // Only long methods clear the code. Cancel and Pause act on a method already running,
        // whose code has to survive them.
        if (longMethod)
            lastCode_ = 0;
        const HResult h = control->invoke(id, InvokeKind::Method, args, nullptr);
        if (h == hr::kBusy)
            lastCode_ = code; // the running method's, untouched
        // Still valid after a handler has destroyed the client: hold keeps this Impl, and its
        // lastAnswer_, until the result has been worked out.
        return answered(h);
    }

    // The common frame of initNew, load and save: fn makes the one call that differs, while the
    // hold and the second reference protect it as in call.
    template <class Fn>
    CallResult persist(Fn fn)
    {
        if (!persist_)
            return CallResult::NotSupported;
        const Hold hold(this);
        const Ptr<PersistPropertyBag> persist = persist_;
        return answered(fn(*persist.get()));
    }

    CallResult answered(HResult h)
    {
        // Only answers that came from the control get here. A NotSupported given for want of a
        // control leaves the earlier code in place.
        lastAnswer_ = h;
        return resultOf(h);
    }

    // ControlSite
    PlatformServices* services() override { return services_; }

    // EventSink
    void onEvent(DispId id, std::span<Variant> args) override
    {
        const Hold hold(this);
        using namespace ids::event;
        // The code and the count are recorded before the sink is looked at, so lastFailure and
        // bytesWritten have their fallbacks even when no handler is set.
        if (id == kDLECode)
            lastCode_ = numberArg(args);
        if (id == kRecievedBytes)
            lastCount_ = numberArg(args);
        // A local copy, as the handler may change or clear sink_. Each case calls it once and does
        // not use it afterwards.
        DownLoadEvents* sink = sink_;
        if (!sink)
            return;
        switch (id) {
        case kDLComplete: sink->onDLComplete(); break;
        case kDLError: sink->onDLError(TextArg(args).view()); break;
        case kDLECode: sink->onDLECode(numberArg(args)); break;
        case kRecievedBytes: {
            const std::int32_t n = numberArg(args);
            std::int64_t whole = n;
            // A Long ends at 2147483647, so that value may stand for a larger count. With
            // 3000000000 bytes written, n is 2147483647 and BytesWritten64 supplies the whole
            // number. If the property is missing or does not convert, whole stays at n.
            if (n == std::numeric_limits<std::int32_t>::max())
                if (auto v = get(ids::disp::kBytesWritten64))
                    whole = v->toInt64().value_or(n);
            std::int32_t count = n;
            sink->onRecievedBytes(count, whole);
            // The handler may change count, and the control reads its argument back after the
            // event, so a changed value goes into args[0]. An event without arguments has no slot
            // to write to. lastCount_ keeps the number the control sent.
            if (count != n && !args.empty())
                args[0] = Variant(count);
            break;
        }
        case kPercent: sink->onPercent(numberArg(args)); break;
        case kStatusChange: sink->onStatusChange(TextArg(args).view()); break;
        case kRate: sink->onRate(TextArg(args).view()); break;
        case kTimeLeft: sink->onTimeLeft(TextArg(args).view()); break;
        case kConnectionState: sink->onConnectionState(TextArg(args).view()); break;
        default: break;
        }
    }

    // PropertyNotifySink
    void onChanged(DispId id, std::u16string_view) override
    {
        const Hold hold(this);
        // The notice carries only which property changed. The new value is already stored by then,
        // so the handler can read it from the client.
        if (DownLoadEvents* sink = sink_)
            if (const auto p = propertyOf(id))
                sink->onPropertyChanged(*p);
    }

    // How the creation went. host overwrites it when the control lacks an interface, so created()
    // explains that failure too.
    CreateResult created_;
    // Not owned: handed to the control on request and never deleted here. It has to outlive the
    // control's use of it.
    PlatformServices* services_;
    Ptr<Dispatch> control_;
    Ptr<Control> site_;
    Ptr<PersistPropertyBag> persist_;
    // Not owned either. The handler must stay alive until it is replaced, cleared with
    // setEvents(nullptr), or the client is reset.
    DownLoadEvents* sink_ = nullptr;
    std::int32_t lastCode_ = 0; // the last DLECode, cleared as a long method starts
    std::int32_t lastCount_ = 0; // the last RecievedBytes
    HResult lastAnswer_ = hr::kOk; // the control's, to the last call that returned

private:
    ~Impl() = default;

    // A plain int without locking, so calls and events have to run on one thread.
    int depth_ = 0;
    // Set only when destroy finds something still running; leave then does the deleting.
    bool doomed_ = false;
};

DownLoadClient::DownLoadClient(std::string_view progId, PlatformServices* services) : impl_(new Impl(services))
{
    Ptr<Dispatch> control;
    // The new reference goes straight into the Ptr's slot, which owns it from then on. The slot is
    // typed Dispatch, so the interface asked for has to be usable as one.
    impl_->created_ = createInstance(progId, ids::kIidDownLoad, control.put());
    // A success code without an object counts as a failure as well. The lines below then make sure
    // that created() holds a text and a failing code, in step with the client testing false.
    if (!hr::succeeded(impl_->created_.hr) || !control) {
        if (impl_->created_.error.empty())
            impl_->created_.error = "cannot create " + std::string(progId);
        if (hr::succeeded(impl_->created_.hr))
            impl_->created_.hr = hr::kFail;
        return;
    }
    impl_->host(std::move(control));
}

DownLoadClient::DownLoadClient(Dispatch* control, PlatformServices* services) : impl_(new Impl(services))
{
    if (!control) {
        impl_->created_ = {hr::kPointer, "no control"};
        return;
    }
    // adopt takes over a reference without counting it, so one is added first. The caller keeps
    // its own and still has to release it.
    control->addRef();
    impl_->host(Ptr<Dispatch>::adopt(control));
}

DownLoadClient::~DownLoadClient() { reset(); }

// Only the pointer moves. The Impl stays at its address, so the control's pointers to it as site
// and sink remain good, even while a call is running. The source is left as after reset.
DownLoadClient::DownLoadClient(DownLoadClient&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

DownLoadClient& DownLoadClient::operator=(DownLoadClient&& other) noexcept
{
    // Without this test a self-move would reset the client and then take back a null pointer,
    // losing the control.
    if (this != &other) {
        reset();
        impl_ = std::exchange(other.impl_, nullptr);
    }
    return *this;
}

DownLoadClient::operator bool() const { return impl_ && impl_->control_; }

const CreateResult& DownLoadClient::created() const { return impl_ ? impl_->created_ : kLetGo; }

void DownLoadClient::reset()
{
    // impl_ is emptied before destroy runs, so code that the teardown calls back into finds an
    // empty client, and a second reset does nothing.
    if (Impl* impl = std::exchange(impl_, nullptr))
        impl->destroy();
}

void DownLoadClient::setEvents(DownLoadEvents* sink)
{
    // Without a control the sink is not stored. A client holds one sink, so a new one replaces the
    // last.
    if (impl_ && impl_->control_)
        impl_->sink_ = sink;
}

// ---- calls: nothing of the client is touched once the control returns,
// since a handler may have destroyed it ----

std::optional<Variant> DownLoadClient::get(DispId id) const { return impl_ ? impl_->get(id) : std::nullopt; }

CallResult DownLoadClient::let(DispId id, Variant v)
{
    return impl_ ? impl_->let(id, std::move(v)) : CallResult::NotSupported;
}

CallResult DownLoadClient::call(DispId id, std::span<Variant> args, bool longMethod)
{
    return impl_ ? impl_->call(id, args, longMethod) : CallResult::NotSupported;
}

CallResult DownLoadClient::initNew()
{
    return impl_ ? impl_->persist([](PersistPropertyBag& p) { return p.initNew(); }) : CallResult::NotSupported;
}

CallResult DownLoadClient::load(PropertyBag& bag)
{
    return impl_ ? impl_->persist([&](PersistPropertyBag& p) { return p.load(bag); }) : CallResult::NotSupported;
}

CallResult DownLoadClient::save(PropertyBag& bag)
{
    return impl_ ? impl_->persist([&](PersistPropertyBag& p) { return p.save(bag); }) : CallResult::NotSupported;
}

// These three pass true as long methods: each clears the last error code when it starts, unless
// the control is busy. Cancel, Pause and Abandon pass false.
CallResult DownLoadClient::getFileInformation() { return call(ids::disp::kGetFileInformation, {}, true); }
CallResult DownLoadClient::downLoad() { return call(ids::disp::kDownLoad, {}, true); }
CallResult DownLoadClient::dlResume() { return call(ids::disp::kDLResume, {}, true); }
CallResult DownLoadClient::cancel() { return call(ids::disp::kCancel, {}, false); }

CallResult DownLoadClient::pause(bool paused)
{
    Variant flag{paused ? kTrue : kFalse};
    return call(ids::disp::kPause, {&flag, 1}, false);
}

CallResult DownLoadClient::abandon()
{
    Impl* impl = impl_;
    if (!impl)
        return CallResult::NotSupported;
    // A handler run by Abandon may destroy the client. The hold keeps impl usable, and the second
    // call then finds no control and answers NotSupported. impl_ itself is not read again, since
    // it may be gone with the client.
    const Impl::Hold hold(impl); // through both calls
    // Only NotSupported leads on to Cancel. A Busy or a Failed from Abandon is the control's real
    // answer and goes back as it is.
    const CallResult r = impl->call(ids::disp::kAbandon, {}, false);
    // An older control has only Cancel.
    return r == CallResult::NotSupported ? impl->call(ids::disp::kCancel, {}, false) : r;
}

// ---- typed members ----

namespace {

std::optional<std::u16string> textOf(const std::optional<Variant>& v)
{
    return v ? std::optional<std::u16string>(v->toText()) : std::nullopt;
}
// nullopt covers two cases alike: the control gave no value, or the value does not convert.
// int64Of and flagOf do the same.
std::optional<std::int32_t> longOf(const std::optional<Variant>& v) { return v ? v->toLong() : std::nullopt; }
std::optional<std::int64_t> int64Of(const std::optional<Variant>& v) { return v ? v->toInt64() : std::nullopt; }
std::optional<bool> flagOf(const std::optional<Variant>& v)
{
    if (!v)
        return std::nullopt;
    const auto f = v->toFlag();
    // Any non-zero flag counts as true, not only kTrue.
    return f ? std::optional<bool>(f->value != 0) : std::nullopt;
}
Variant flag(bool on) { return on ? kTrue : kFalse; }
// Copies the text into a string the Variant owns, so the caller's view need only last for the
// call.
Variant text(std::u16string_view t) { return std::u16string(t); }

} // namespace

// The getters from here to fileSizeLong fall back to empty text, 0 or false, so a failed read
// looks like a real value of that kind. Their rows have false in the table's last column.
std::u16string DownLoadClient::url() const { return textOf(get(ids::disp::kUrl)).value_or(u""); }
CallResult DownLoadClient::setUrl(std::u16string_view url) { return let(ids::disp::kUrl, text(url)); }
std::int32_t DownLoadClient::chunk() const { return longOf(get(ids::disp::kChunk)).value_or(0); }
CallResult DownLoadClient::setChunk(std::int32_t bytes) { return let(ids::disp::kChunk, bytes); }
std::u16string DownLoadClient::saveLocation() const { return textOf(get(ids::disp::kSaveLocation)).value_or(u""); }
CallResult DownLoadClient::setSaveLocation(std::u16string_view path)
{
    return let(ids::disp::kSaveLocation, text(path));
}
bool DownLoadClient::keepType() const { return flagOf(get(ids::disp::kKeepType)).value_or(false); }
CallResult DownLoadClient::setKeepType(bool keep) { return let(ids::disp::kKeepType, flag(keep)); }
bool DownLoadClient::onlineCheck() const { return flagOf(get(ids::disp::kOnlineCheck)).value_or(false); }
CallResult DownLoadClient::setOnlineCheck(bool check) { return let(ids::disp::kOnlineCheck, flag(check)); }
bool DownLoadClient::promptOverwrite() const { return flagOf(get(ids::disp::kPromptOverwrite)).value_or(false); }
CallResult DownLoadClient::setPromptOverwrite(bool prompt) { return let(ids::disp::kPromptOverwrite, flag(prompt)); }
std::int32_t DownLoadClient::rollback() const { return longOf(get(ids::disp::kRollback)).value_or(0); }
CallResult DownLoadClient::setRollback(std::int32_t value) { return let(ids::disp::kRollback, value); }

bool DownLoadClient::inDL() const { return flagOf(get(ids::disp::kInDL)).value_or(false); }
bool DownLoadClient::aResume() const { return flagOf(get(ids::disp::kAResume)).value_or(false); }
bool DownLoadClient::cPause() const { return flagOf(get(ids::disp::kCPause)).value_or(false); }
bool DownLoadClient::cCancel() const { return flagOf(get(ids::disp::kCCancel)).value_or(false); }
bool DownLoadClient::resumeSupported() const { return flagOf(get(ids::disp::kResumeSupported)).value_or(false); }
bool DownLoadClient::connected() const { return flagOf(get(ids::disp::kConnected)).value_or(false); }
bool DownLoadClient::fileExists() const { return flagOf(get(ids::disp::kFileExists)).value_or(false); }
std::int32_t DownLoadClient::fileSizeLong() const { return longOf(get(ids::disp::kFileSize)).value_or(0); }

// From here on the getters return an optional, as an older control may lack these members. nullopt
// is then distinct from a real 0, false or empty text.
std::optional<std::u16string> DownLoadClient::errorCause() const { return textOf(get(ids::disp::kErrorCause)); }
std::optional<std::int32_t> DownLoadClient::errorKind() const { return longOf(get(ids::disp::kErrorKind)); }
std::optional<bool> DownLoadClient::anySize() const { return flagOf(get(ids::disp::kAnySize)); }
CallResult DownLoadClient::setAnySize(bool any) { return let(ids::disp::kAnySize, flag(any)); }
std::optional<std::int64_t> DownLoadClient::fileSize64() const { return int64Of(get(ids::disp::kFileSize64)); }
std::optional<std::int64_t> DownLoadClient::bytesWritten64() const { return int64Of(get(ids::disp::kBytesWritten64)); }
std::optional<bool> DownLoadClient::strictResume() const { return flagOf(get(ids::disp::kStrictResume)); }
CallResult DownLoadClient::setStrictResume(bool strict) { return let(ids::disp::kStrictResume, flag(strict)); }
std::optional<bool> DownLoadClient::resumeUnverified() const { return flagOf(get(ids::disp::kResumeUnverified)); }

std::optional<std::int32_t> DownLoadClient::headerTimeout() const { return longOf(get(ids::disp::kHeaderTimeout)); }
CallResult DownLoadClient::setHeaderTimeout(std::int32_t seconds) { return let(ids::disp::kHeaderTimeout, seconds); }
std::optional<std::int32_t> DownLoadClient::stallTimeout() const { return longOf(get(ids::disp::kStallTimeout)); }
CallResult DownLoadClient::setStallTimeout(std::int32_t seconds) { return let(ids::disp::kStallTimeout, seconds); }
std::optional<std::u16string> DownLoadClient::caFile() const { return textOf(get(ids::disp::kCaFile)); }
CallResult DownLoadClient::setCaFile(std::u16string_view path) { return let(ids::disp::kCaFile, text(path)); }
std::optional<std::u16string> DownLoadClient::requestHeaders() const { return textOf(get(ids::disp::kRequestHeaders)); }
CallResult DownLoadClient::setRequestHeaders(std::u16string_view lines)
{
    return let(ids::disp::kRequestHeaders, text(lines));
}
std::optional<std::u16string> DownLoadClient::userAgent() const { return textOf(get(ids::disp::kUserAgent)); }
CallResult DownLoadClient::setUserAgent(std::u16string_view agent) { return let(ids::disp::kUserAgent, text(agent)); }
std::optional<std::u16string> DownLoadClient::referrer() const { return textOf(get(ids::disp::kReferrer)); }
CallResult DownLoadClient::setReferrer(std::u16string_view address) { return let(ids::disp::kReferrer, text(address)); }
std::optional<std::u16string> DownLoadClient::cookieFile() const { return textOf(get(ids::disp::kCookieFile)); }
CallResult DownLoadClient::setCookieFile(std::u16string_view path) { return let(ids::disp::kCookieFile, text(path)); }
std::optional<std::u16string> DownLoadClient::cookies() const { return textOf(get(ids::disp::kCookies)); }
CallResult DownLoadClient::setCookies(std::u16string_view cookies) { return let(ids::disp::kCookies, text(cookies)); }
std::optional<std::int64_t> DownLoadClient::rateLimit() const { return int64Of(get(ids::disp::kRateLimit)); }
CallResult DownLoadClient::setRateLimit(std::int64_t bytesPerSecond)
{
    return let(ids::disp::kRateLimit, bytesPerSecond);
}
std::optional<std::int32_t> DownLoadClient::statusCode() const { return longOf(get(ids::disp::kStatusCode)); }
std::optional<std::u16string> DownLoadClient::userName() const { return textOf(get(ids::disp::kUserName)); }
CallResult DownLoadClient::setUserName(std::u16string_view name) { return let(ids::disp::kUserName, text(name)); }
CallResult DownLoadClient::setPassword(std::u16string_view password)
{
    return let(ids::disp::kPassword, text(password));
}
std::optional<bool> DownLoadClient::netrc() const { return flagOf(get(ids::disp::kNetrc)); }
CallResult DownLoadClient::setNetrc(bool read) { return let(ids::disp::kNetrc, flag(read)); }
std::optional<std::u16string> DownLoadClient::checksum() const { return textOf(get(ids::disp::kChecksum)); }
CallResult DownLoadClient::setChecksum(std::u16string_view checksum)
{
    return let(ids::disp::kChecksum, text(checksum));
}
std::optional<std::int32_t> DownLoadClient::connections() const { return longOf(get(ids::disp::kConnections)); }
CallResult DownLoadClient::setConnections(std::int32_t count) { return let(ids::disp::kConnections, count); }
std::optional<std::u16string> DownLoadClient::contentDisposition() const
{
    return textOf(get(ids::disp::kContentDisposition));
}

std::int64_t DownLoadClient::fileSize() const
{
    // Tests whether there is an answer, not its value: a 64-bit size of 0 is returned as 0. Only a
    // control that gives none is asked for the Long.
    if (const auto whole = fileSize64())
        return *whole;
    return fileSizeLong();
}

std::int64_t DownLoadClient::bytesWritten() const
{
    if (const auto whole = bytesWritten64())
        return *whole;
    // The count of the last RecievedBytes event, for a control without BytesWritten64. Being a
    // Long, it cannot go beyond 2147483647.
    return impl_ ? impl_->lastCount_ : 0;
}

// Built from fresh reads at each call, so it tells the control's present state. After reset, or
// with no control, it is a default DownLoadFailure.
DownLoadFailure DownLoadClient::lastFailure() const
{
    DownLoadFailure f;
    if (!impl_ || !impl_->control_)
        return f;
    // A control without ErrorKind has its kind worked out from the last DLECode: 401 gives kReply,
    // 5 gives kNetwork.
    f.kind = errorKind().value_or(kindOfCode(impl_->lastCode_));
    f.status = statusCode().value_or(0);
    f.cause = errorCause().value_or(u"");
    return f;
}

// The control's answer to the last set, method or persistence call; kOk before the first. Reads do
// not change it, so it can be asked for after lastFailure.
HResult DownLoadClient::lastHResult() const { return impl_ ? impl_->lastAnswer_ : hr::kOk; }

// An empty Variant stands for a failed read; get with the identifier tells the two apart.
Variant DownLoadClient::value(DownLoadProperty p) const { return get(dispId(p)).value_or(Variant()); }

// Neither the type nor the table's flags are checked here; the control decides, and its refusal
// comes back in the CallResult.
CallResult DownLoadClient::setValue(DownLoadProperty p, Variant v) { return let(dispId(p), std::move(v)); }

std::vector<Guid> DownLoadClient::propertyPages() const
{
    return impl_ && impl_->site_ ? impl_->site_->propertyPages() : std::vector<Guid>();
}

Guid DownLoadClient::pageForProperty(DownLoadProperty p) const
{
    // A null Guid means either no control or a property that leads to no page.
    return impl_ && impl_->site_ ? impl_->site_->pageForProperty(dispId(p)) : Guid();
}

Ptr<Unknown> DownLoadClient::object() const
{
    // query on an empty Ptr gives an empty Ptr, so control_ needs no test. The result holds a
    // reference of its own and can outlive the client.
    return impl_ ? impl_->control_.query<Unknown>(kIidUnknown) : Ptr<Unknown>();
}

} // namespace dl
