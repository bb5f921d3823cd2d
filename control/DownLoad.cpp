// The DownLoad control: object model, persistence and dispatch. The long
// methods live in HeaderRequest.cpp and DownloadLoop.cpp.
#include "control/DownLoad.h"

#include "control/Config.h"
#include "control/ReplyChecks.h"
#include "control/RequestSettings.h"
#include "platform/transfer/Transfer.h"
#include "downloader/Numbers.h"
#include "downloader/Text.h"
#include "platform/services/Files.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

namespace dl {

using namespace com;

namespace {

// The switch has no default, so a compiler can warn when a new kind is left out; a value that
// matches no case ends as kOther.
std::int32_t kindOf(TransferError::Kind k)
{
    switch (k) {
    case TransferError::Kind::Reply: return ids::error_kind::kReply;
    case TransferError::Kind::Network: return ids::error_kind::kNetwork;
    case TransferError::Kind::Tls: return ids::error_kind::kTls;
    case TransferError::Kind::Other: break;
    }
    return ids::error_kind::kOther;
}

} // namespace

std::u16string defaultUrl() { return fromUtf8(kDefaultUrlUtf8); }

// One count for the whole process, made on first use. The constructor adds to it and the
// destructor takes away, so it is zero only when no control is left.
std::atomic<int>& DownLoad::liveObjects()
{
    static std::atomic<int> count{0};
    return count;
}

Ptr<DownLoad> DownLoad::create(ServicesFactory defaultServices, TransferFactory transfers)
{
    return Ptr<DownLoad>::adopt(new DownLoad(std::move(defaultServices), std::move(transfers)));
}

// Calls neither factory. Services and transfer are made when first needed, which leaves the host
// time to set its site after create().
DownLoad::DownLoad(ServicesFactory defaultServices, TransferFactory transfers)
    : defaultServicesFactory_(std::move(defaultServices)), transferFactory_(std::move(transfers))
{
    ++liveObjects();
}

DownLoad::~DownLoad()
{
    i1_.reset(); // before the services it may pump through
    --liveObjects();
}

// The casts matter: each base has its own address within the object, and a caller must get the one
// for the interface it named. The unknown, dispatch and control ids share one pointer, so
// comparing identities works. A pointer handed out carries a reference that the caller must
// release().
HResult DownLoad::queryInterface(const Guid& iid, void** out)
{
    if (!out)
        return hr::kPointer;
    if (iid == kIidUnknown || iid == kIidDispatch || iid == ids::kIidDownLoad)
        *out = static_cast<Dispatch*>(this);
    else if (iid == kIidControl)
        *out = static_cast<Control*>(this);
    else if (iid == kIidPersistPropertyBag)
        *out = static_cast<PersistPropertyBag*>(this);
    else {
        *out = nullptr;
        // `*out` is already null here, so a caller that skips the result does not go on with an
        // old pointer.
        return hr::kNoInterface;
    }
    addRef();
    return hr::kOk;
}

std::uint32_t DownLoad::addRef() { return ++refs_; }

std::uint32_t DownLoad::release()
{
    // Kept in a local, because the member is gone once the object has deleted itself.
    const std::uint32_t n = --refs_;
    if (n == 0)
        delete this;
    return n;
}

// The site is asked anew at each call, so a changed site counts from the next call on. Only
// without services from a site is the fallback made, once, and then kept; its factory must then
// return an object.
PlatformServices& DownLoad::services()
{
    if (site_)
        if (PlatformServices* s = site_->services())
            return *s;
    if (!defaultServices_)
        defaultServices_ = defaultServicesFactory_();
    return *defaultServices_;
}

// Made at the first request and kept from then on, with the services of that moment as its pump.
// Setting another site later does not change the pump of an existing transfer. A missing factory
// and one that returns null end in the same error.
Transfer& DownLoad::transfer()
{
    if (!i1_ && transferFactory_)
        i1_ = transferFactory_(services());
    if (!i1_)
        throw TransferError("The control was made without a transfer", TransferError::Kind::Other);
    return *i1_;
}

// Turns the stored properties into what a request uses. Setters store values unchecked, so an
// unusable one shows up here as an exception. The checksum object is made anew each time, so no
// bytes of an earlier body remain in the digest; an empty property leaves it null.
void DownLoad::takeRequestSettings()
{
    requestSettings_ = requestSettings(requestProperties_);
    checksum_ = FileChecksum::fromProperty(requestProperties_.checksum);
    if (const auto why = pieces::connectionsProblem(connections_))
        throw KindedError(*why, ids::error_kind::kOther);
}

// Works with the settings last taken by takeRequestSettings(), so that call has to come first for
// changed properties to count. Status and disposition are cleared before execute(): if it throws,
// the host reads 0 and not the code of the request before.
void DownLoad::startRequest(std::u16string_view operation, std::u16string_view headers)
{
    statusCode_ = 0; // until this request's reply is in
    contentDisposition_.clear();
    transfer().execute(operation, headers, requestSettings_);
}

// ---- events and notices ----

void DownLoad::raise(DispId id, std::span<Variant> args)
{
    // A handler may unadvise, even itself, while we iterate. Hosts advise one
    // or two sinks: their snapshot fits on the stack, as events come per chunk.
    if (sinks_.size() == 1) {
        // Nothing is iterated after the one call: nothing to snapshot.
        sinks_.front()->onEvent(id, args);
        // Leaves without touching sinks_ again, as the handler may have changed the list.
        return;
    }
    // The usual one to four sinks are copied without an allocation; a longer list goes to the
    // heap.
    constexpr std::size_t kOnStack = 4;
    EventSink* onStack[kOnStack];
    std::vector<EventSink*> onHeap;
    std::span<EventSink* const> sinks;
    if (sinks_.size() <= kOnStack) {
        std::copy(sinks_.begin(), sinks_.end(), onStack);
        sinks = {onStack, sinks_.size()};
    } else {
        onHeap = sinks_;
        sinks = onHeap;
    }
    // Each sink is looked up in the live list just before its call. If A's handler unadvises B, B
    // is skipped although it is in the snapshot, and may already be destroyed. A sink advised
    // during the round is not in the snapshot and waits for the next event. All sinks share
    // `args`, so a value one writes is seen by those after it.
    for (EventSink* s : sinks)
        if (std::find(sinks_.begin(), sinks_.end(), s) != sinks_.end())
            s->onEvent(id, args);
}

// Keeps one argument per event and reuses its text storage, since these events come with every
// chunk. The busy mark tells an outer call from one made inside its own handlers.
void DownLoad::raiseText(DispId id, ReusedArg& arg, std::u16string_view text)
{
    if (arg.busy) {
        // Raised again from inside its own handlers: those still hold the outer value.
        Variant fresh{std::u16string(text)};
        raise(id, {&fresh, 1});
        return;
    }
    // Whatever a handler wrote into the argument is dropped here, as it would
    // be with a new argument. The same text after every chunk is left as it is.
    if (const auto* held = arg.value.get<std::u16string>(); !held || !sameText(*held, text))
        arg.value.assignText(text);
    // Cleared by the destructor below, also when a handler throws. If it stayed set, every later
    // event would take the path with a fresh argument.
    arg.busy = true;
    struct Release {
        bool& busy;
        ~Release() { busy = false; }
    } release{arg.busy};
    raise(id, {&arg.value, 1});
}

void DownLoad::raiseStatus(std::u16string_view text) { raiseText(ids::event::kStatusChange, statusArg_, text); }

// Rethrows the exception being handled to sort it by type, so one catch (...) can serve all
// failures. Call it only from within a catch block: with no exception active, `throw;` ends the
// program.
std::int32_t DownLoad::currentFailureKind()
{
    try {
        throw;
    } catch (const files::FileError&) {
        return ids::error_kind::kFile;
    } catch (const TransferError& e) {
        return kindOf(e.kind());
    } catch (const KindedError& e) {
        return e.kind();
    } catch (...) {
        return ids::error_kind::kOther;
    }
}

// Looks up the texts, code and events of a failure and raises them in the order of its table
// entry. An empty `cause` is replaced by the entry's default, with the save location added where
// the entry says so; a `kind` that is given wins over the entry's.
void DownLoad::raiseFailure(Failure f, std::u16string cause, std::optional<std::int32_t> kind)
{
    const ErrorInfo& info = errorInfo(f);
    if (cause.empty())
        cause = std::u16string(info.defaultCause) + (info.causeAppendsSaveLocation ? saveLocation_ : std::u16string());
    // Set before the events, so their handlers can read it.
    errorCause_ = std::move(cause);
    errorKind_ = kind.value_or(info.kind);
    for (ErrorEvent e : info.events()) {
        switch (e) {
        case ErrorEvent::Error: {
            // Without the user name and password: hosts show and log this text.
            Variant arg{std::u16string(info.errorText) +
                        (info.errorTextAppendsUrl ? withoutUserInfo(url_) : std::u16string())};
            raise(ids::event::kDLError, {&arg, 1});
            break;
        }
        case ErrorEvent::Status: raiseStatus(info.statusText); break;
        case ErrorEvent::Code: {
            Variant arg{info.code};
            raise(ids::event::kDLECode, {&arg, 1});
            break;
        }
        }
    }
}

// Walks a copy, because a sink may advise or unadvise from its handler, which would invalidate
// iterators into the member list.
void DownLoad::notifyChanged(DispId id, std::u16string_view name)
{
    const std::vector<PropertyNotifySink*> sinks = notifySinks_;
    for (PropertyNotifySink* s : sinks)
        s->onChanged(id, name);
}

// ---- Control ----

HResult DownLoad::setClientSite(ControlSite* site)
{
    // A null site is allowed and sends services() back to the control's own.
    site_ = site;
    return hr::kOk;
}

HResult DownLoad::setExtent(SizeTwips)
{
    extent_ = kSize; // the control keeps its own size whatever it is offered
    return hr::kOk;
}

// Duplicates are not filtered: a sink advised twice gets every event twice.
HResult DownLoad::advise(EventSink* sink)
{
    if (!sink)
        return hr::kPointer;
    sinks_.push_back(sink);
    return hr::kOk;
}

// Removes every entry of the sink, so one call undoes repeated advising. A sink that was never
// advised is no error.
HResult DownLoad::unadvise(EventSink* sink)
{
    std::erase(sinks_, sink);
    return hr::kOk;
}

HResult DownLoad::adviseNotify(PropertyNotifySink* sink)
{
    if (!sink)
        return hr::kPointer;
    notifySinks_.push_back(sink);
    return hr::kOk;
}

HResult DownLoad::unadviseNotify(PropertyNotifySink* sink)
{
    std::erase(notifySinks_, sink);
    return hr::kOk;
}

std::vector<Guid> DownLoad::propertyPages() const { return {ids::kClsidPropertiesPage, ids::kClsidAboutPage}; }

// Only the four properties named here lead to a page; for any other id the caller gets a default
// Guid.
Guid DownLoad::pageForProperty(DispId id) const
{
    using namespace ids::disp;
    if (id == kUrl || id == kChunk || id == kSaveLocation || id == kPromptOverwrite)
        return ids::kClsidPropertiesPage;
    return {};
}

// ---- persistence ----

namespace {

constexpr std::int32_t kDefaultChunk = 1024;
constexpr char16_t kDefaultSaveLocation[] = u"C:\\File1.tmp";

// A value that does not convert counts as false and is not reported as an error.
Flag asFlag(const Variant& v)
{
    auto f = v.toFlag();
    return f && f->value != 0 ? kTrue : kFalse;
}

} // namespace

// One row serves load(), save() and invoke(). The type of the member pointer in `field` selects
// the conversion, so a new property of these three types needs a row and no further code. The
// default comes from a function and is built at each call.
struct DownLoad::PersistedProperty {
    DispId id;
    // The key a saved bag is read by: after a rename, load() no longer finds the old entry and
    // takes the default.
    const char16_t* bagName; // in property bags
    const char16_t* noticeName; // in change notices
    std::variant<std::u16string DownLoad::*, std::int32_t DownLoad::*, Flag DownLoad::*> field;
    Variant (*defaultValue)();
};

// In the order a bag is written.
std::span<const DownLoad::PersistedProperty> DownLoad::persistedProperties()
{
    using namespace ids::disp;
    // The two names differ only for the URL, which is "URL" in a bag and "Url" in a notice.
    static const std::array<PersistedProperty, 6> table{{
        {kUrl, u"URL", u"Url", &DownLoad::url_, [] { return Variant(defaultUrl()); }},
        {kChunk, u"CHUNK", u"CHUNK", &DownLoad::chunk_, [] { return Variant(kDefaultChunk); }},
        {kSaveLocation, u"SaveLocation", u"SaveLocation", &DownLoad::saveLocation_,
         [] { return Variant(std::u16string(kDefaultSaveLocation)); }},
        {kKeepType, u"KeepType", u"KeepType", &DownLoad::keepType_, [] { return Variant(kFalse); }},
        {kOnlineCheck, u"OnlineCheck", u"OnlineCheck", &DownLoad::onlineCheck_, [] { return Variant(kFalse); }},
        {kPromptOverwrite, u"PromptOverwrite", u"PromptOverwrite", &DownLoad::promptOverwrite_,
         [] { return Variant(kFalse); }},
    }};
    return table;
}

// Null for an id outside the table, upon which invoke() goes on to the request properties.
const DownLoad::PersistedProperty* DownLoad::persistedProperty(DispId id)
{
    for (const PersistedProperty& p : persistedProperties())
        if (p.id == id)
            return &p;
    return nullptr;
}

// The same scheme for members of RequestProperties, with 64-bit numbers as a fourth type. load()
// and save() do not walk this table, so none of these values, the password included, gets into a
// bag.
struct DownLoad::RequestProperty {
    DispId id;
    const char16_t* name; // in change notices
    std::variant<std::u16string RequestProperties::*, std::int32_t RequestProperties::*,
                 std::int64_t RequestProperties::*, Flag RequestProperties::*>
        field;
};

const DownLoad::RequestProperty* DownLoad::requestProperty(DispId id)
{
    using namespace ids::disp;
    using P = RequestProperties;
    static const RequestProperty table[] = {
        {kHeaderTimeout, u"HeaderTimeout", &P::headerTimeout},
        {kStallTimeout, u"StallTimeout", &P::stallTimeout},
        {kCaFile, u"CaFile", &P::caFile},
        {kRequestHeaders, u"RequestHeaders", &P::requestHeaders},
        {kUserAgent, u"UserAgent", &P::userAgent},
        {kReferrer, u"Referrer", &P::referrer},
        {kCookieFile, u"CookieFile", &P::cookieFile},
        {kCookies, u"Cookies", &P::cookies},
        {kRateLimit, u"RateLimit", &P::rateLimit},
        {kUserName, u"UserName", &P::userName},
        {kPassword, u"Password", &P::password},
        {kNetrc, u"Netrc", &P::netrc},
        {kChecksum, u"Checksum", &P::checksum},
    };
    for (const RequestProperty& p : table)
        if (p.id == id)
            return &p;
    return nullptr;
}

// Sets only these three members and leaves the flags as they are, which is why load() clears the
// flags itself after a refused bag.
HResult DownLoad::initNew()
{
    url_ = defaultUrl();
    chunk_ = kDefaultChunk;
    saveLocation_ = kDefaultSaveLocation;
    return hr::kOk;
}

// Works in two passes: all values are read and checked before the first member is written, so a
// refused bag cannot leave a mix of old and new values.
HResult DownLoad::load(PropertyBag& bag)
{
    const auto table = persistedProperties();
    std::vector<Variant> values;
    values.reserve(table.size());
    bool refused = false;
    for (const PersistedProperty& p : table) {
        values.push_back(bag.read(p.bagName, p.defaultValue()));
        // A Long written as Text is taken only as the property page takes
        // it, a whole number in range: "65.536" is no 66 and "65,536" no
        // default. The bags the control saves hold Longs.
        const std::u16string* text = values.back().get<std::u16string>();
        // Concerns only text meant for a Long field, which in this table is CHUNK alone. The loop
        // goes on after a refusal, so the bag gets an error for each bad value.
        if (text && std::holds_alternative<std::int32_t DownLoad::*>(p.field) && !parseLong(*text)) {
            bag.addError(p.bagName, u"the " + std::u16string(p.bagName) + u" value \"" + *text +
                                        u"\" is not a whole number from -2147483648 to 2147483647");
            refused = true;
        }
    }
    if (refused) {
        // Nothing of the bag is taken: a host that goes on has a new control.
        initNew();
        keepType_ = onlineCheck_ = promptOverwrite_ = kFalse;
        return hr::kInvalidPropertyValue;
    }
    // Members are written directly, without change notices, unlike a Let through invoke().
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PersistedProperty& p = table[i];
        const Variant& v = values[i];
        std::visit(
            [&](auto field) {
                // The member's own type picks the conversion. A CHUNK of "2048" becomes 2048; a
                // value that has passed the check but yields no Long falls back to the default of
                // 1024.
                auto& value = this->*field;
                using T = std::remove_reference_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::u16string>)
                    value = v.toText();
                else if constexpr (std::is_same_v<T, std::int32_t>)
                    value = v.toLong().value_or(p.defaultValue().toLong().value_or(0));
                else
                    value = asFlag(v); // any non-zero number is true
            },
            p.field);
    }
    return hr::kOk;
}

// Uses the names and defaults of the same table as load(), so both stay in step when a row
// changes.
HResult DownLoad::save(PropertyBag& bag)
{
    for (const PersistedProperty& p : persistedProperties())
        std::visit([&](auto field) { bag.write(p.bagName, Variant(this->*field), p.defaultValue()); }, p.field);
    return hr::kOk;
}

// The 64-bit member gets the full size either way. With AnySize on, 5368709120 bytes give
// 2147483647 in the Long, and a negative size gives 0 there. With it off, the caller must pass a
// size that fits a Long.
void DownLoad::setFileSize(std::int64_t size)
{
    fileSize64_ = size;
    if (!anySize_.isTrue()) {
        fileSize_ = static_cast<std::int32_t>(size); // a Long already
        return;
    }
    // The Long member holds at its largest value instead of wrapping.
    fileSize_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, std::numeric_limits<std::int32_t>::max()));
}

// ---- Cancel and Pause ----

void DownLoad::cancel()
{
    // Only a request to stop: the running method has to notice it and end by itself. Set before
    // the read is interrupted, so the flag is already there when the read comes back.
    cCancel_ = kTrue;
    // A read that waits for a slow server would keep the cancel waiting too.
    if (inRead_ && i1_)
        i1_->interruptRead();
    raiseStatus(u"Cancelling..");
}

void DownLoad::abandon()
{
    // Seen by the wait for headers at its next turn, or at its start; a
    // turn asleep in the pump is woken for it.
    if (running_) {
        // Set only while a long method runs, so a call on an idle control does not end the next
        // download. cancel() below may interrupt the same read again.
        abandoned_ = true;
        if (i1_)
            i1_->interruptRead();
    }
    cancel();
}

// Changes the flag and returns at once. Only the end of a pause is announced here; pausing raises
// no event from this method.
void DownLoad::pause(Flag blnPause)
{
    cPause_ = blnPause;
    if (blnPause.value == 0)
        raiseStatus(u"Unpausing");
}

// ---- dispatch ----

HResult DownLoad::invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result)
{
    using namespace ids::disp;
    // A caller may pass a null `result`; the Get then still succeeds.
    auto get = [&](Variant v) {
        if (result)
            *result = std::move(v);
        return hr::kOk;
    };
    // Setters store the value as given and then notify.
    auto let = [&](auto& field, auto convert, const char16_t* name) -> HResult {
        // Count and type are checked first, so a refused Let leaves the old value and sends no
        // notice.
        if (args.size() != 1)
            return hr::kBadParamCount;
        auto v = convert(args[0]);
        if (!v)
            return hr::kTypeMismatch;
        // Stored before the notice, so a sink that reads the property back sees the new value. The
        // notice goes out even when the value is the same as before.
        field = *v;
        notifyChanged(id, name);
        return hr::kOk;
    };
    auto toFlag = [](const Variant& v) { return v.toFlag(); };
    auto toLong = [](const Variant& v) { return v.toLong(); };
    auto toInt64 = [](const Variant& v) { return v.toInt64(); };
    // Wrapped in an optional to fit the check in `let`; it always holds a value, so a text
    // property never reports a type mismatch.
    auto toText = [](const Variant& v) { return std::optional<std::u16string>(v.toText()); };
    auto method = [&](auto fn) -> HResult {
        if (!args.empty())
            return hr::kBadParamCount;
        try {
            // Long methods that return bool say with false that they did not start. For a method
            // without a result, returning normally is success.
            if constexpr (std::is_same_v<decltype((this->*fn)()), bool>) {
                if (!(this->*fn)())
                    return hr::kBusy; // another long method runs: nothing was done
            } else {
                (this->*fn)();
            }
        } catch (...) {
            return hr::kFail; // a host handler threw; nothing crosses the interface
        }
        return hr::kOk;
    };

    // The two tables come first, then the switches. Whatever a block does not handle, such as a
    // Get with arguments, falls through to the end and gives kMemberNotFound.
    if (const PersistedProperty* p = persistedProperty(id)) {
        if (kind == InvokeKind::Get && args.empty())
            return std::visit([&](auto field) { return get(Variant(this->*field)); }, p->field);
        if (kind == InvokeKind::Let)
            return std::visit(
                [&](auto field) -> HResult {
                    using T = std::remove_reference_t<decltype(this->*field)>;
                    if constexpr (std::is_same_v<T, std::u16string>)
                        return let(this->*field, toText, p->noticeName);
                    else if constexpr (std::is_same_v<T, std::int32_t>)
                        return let(this->*field, toLong, p->noticeName);
                    else
                        return let(this->*field, toFlag, p->noticeName);
                },
                p->field);
    }
    if (const RequestProperty* p = requestProperty(id)) {
        // Stored as given: a value the control cannot use fails the next long method.
        if (kind == InvokeKind::Get && args.empty()) {
            // Reading the password succeeds with an empty text instead of failing; a Let still
            // stores it through the branch below.
            if (id == kPassword)
                return get(Variant(std::u16string())); // handed out to nobody
            return std::visit([&](auto field) { return get(Variant(requestProperties_.*field)); }, p->field);
        }
        if (kind == InvokeKind::Let)
            return std::visit(
                [&](auto field) -> HResult {
                    // A reference into the control's settings, so `let` writes to the stored value
                    // itself.
                    auto& value = requestProperties_.*field;
                    using T = std::remove_reference_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::u16string>)
                        return let(value, toText, p->name);
                    else if constexpr (std::is_same_v<T, std::int32_t>)
                        return let(value, toLong, p->name);
                    else if constexpr (std::is_same_v<T, Flag>)
                        return let(value, toFlag, p->name);
                    else
                        return let(value, toInt64, p->name);
                },
                p->field);
    }
    // State kept outside both tables. Those without a case in the Let switch below are read-only:
    // a Let of FileSize ends as kMemberNotFound.
    if (kind == InvokeKind::Get && args.empty()) {
        switch (id) {
        case kInDL: return get(inDL_);
        case kAResume: return get(resumeSupported_);
        case kCPause: return get(cPause_);
        case kCCancel: return get(cCancel_);
        case kRollback: return get(rollback_);
        case kResumeSupported: return get(resumeSupported_);
        case kConnected: return get(connected_);
        case kFileExists: return get(fileExists_);
        case kFileSize: return get(fileSize_);
        case kAnySize: return get(anySize_);
        case kFileSize64: return get(fileSize64_);
        case kBytesWritten64: return get(bytesWritten64_);
        case kErrorCause: return get(errorCause_);
        // An empty cause means no failure, so clearing the cause alone makes the kind read as
        // none, whatever errorKind_ still holds.
        case kErrorKind: return get(errorCause_.empty() ? ids::error_kind::kNone : errorKind_);
        case kStrictResume: return get(strictResume_);
        case kResumeUnverified: return get(resumeUnverified_);
        case kStatusCode: return get(statusCode_);
        case kContentDisposition: return get(contentDisposition_);
        case kConnections: return get(connections_);
        default: break;
        }
    }
    if (kind == InvokeKind::Let) {
        switch (id) {
        case kRollback: return let(rollback_, toLong, u"ROLLBACK");
        case kAnySize: return let(anySize_, toFlag, u"AnySize");
        case kStrictResume: return let(strictResume_, toFlag, u"StrictResume");
        // Any Long is accepted here; takeRequestSettings() refuses an unusable number of
        // connections later.
        case kConnections: return let(connections_, toLong, u"Connections");
        default: break;
        }
    }
    if (kind == InvokeKind::Method) {
        switch (id) {
        case kDownLoad: return method(&DownLoad::downLoad);
        case kGetFileInformation: return method(&DownLoad::getFileInformation);
        case kCancel: return method(&DownLoad::cancel);
        case kAbandon: return method(&DownLoad::abandon);
        case kDLResume: return method(&DownLoad::dlResume);
        // Handled apart because `method` refuses every argument, while Pause needs exactly one
        // that converts to a flag.
        case kPause: {
            if (args.size() != 1)
                return hr::kBadParamCount;
            auto f = args[0].toFlag();
            if (!f)
                return hr::kTypeMismatch;
            pause(*f);
            return hr::kOk;
        }
        default: break;
        }
    }
    // Reached by an unknown id and also by a known one used the wrong way, such as calling a
    // property as a method.
    return hr::kMemberNotFound;
}

} // namespace dl
