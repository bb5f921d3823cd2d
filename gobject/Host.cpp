// The host's calls into the control, and what it makes of the control's
// events, notices and results.
#include "gobject/Host.h"

#include "downloader/Identifiers.h"
#include "downloader/PropertyBag.h"
#include "downloader/Registry.h"
#include "downloader/Text.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace dl::binding {

using namespace dl::com;

namespace {

constexpr std::int32_t kCodeCancelled = 4;
constexpr std::int64_t kProgressGapUs = 100000; // about ten a second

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

DispId dispIdOf(LongMethod method)
{
    switch (method) {
    case LongMethod::GetFileInformation: return ids::disp::kGetFileInformation;
    case LongMethod::DownLoad: return ids::disp::kDownLoad;
    case LongMethod::DLResume: return ids::disp::kDLResume;
    }
    return ids::disp::kDownLoad;
}

Failure::Code codeOfKind(std::int32_t kind)
{
    switch (kind) {
    case ids::error_kind::kFile: return Failure::Code::File;
    case ids::error_kind::kNetwork: return Failure::Code::Network;
    case ids::error_kind::kTls: return Failure::Code::Tls;
    case ids::error_kind::kReply: return Failure::Code::Server;
    default: return Failure::Code::Other;
    }
}

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Host::Host(HostSink& sink)
    : sink_(sink),
      services_(glib::BoxHandlers{[this] { return canAsk(); },
                                  [this](auto t, auto c, int s) { return messageBox(t, c, s); },
                                  [this](auto p, auto c, auto d) { return inputBox(p, c, d); }},
                baton_),
      handOff_(baton_)
{}

Host::~Host() { detach(); }

bool Host::create()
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

void Host::detach()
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

std::string Host::text(Prop prop) { return toUtf8(get(propInfo(prop).id).toText()); }
std::optional<std::int32_t> Host::number(Prop prop) { return get(propInfo(prop).id).toLong(); }
bool Host::flag(Prop prop) { return get(propInfo(prop).id).toFlag().value_or(kFalse).value != 0; }

std::int64_t Host::size(Prop prop)
{
    if (!ready())
        return 0;
    BatonHeld held(baton_);
    return sizeHeld(prop);
}

void Host::setText(Prop prop, std::string_view utf8) { let(propInfo(prop).id, fromUtf8(utf8)); }
void Host::setNumber(Prop prop, std::int32_t value) { let(propInfo(prop).id, value); }
void Host::setFlag(Prop prop, bool value) { let(propInfo(prop).id, value ? kTrue : kFalse); }

void Host::cancel() { callShort(ids::disp::kCancel, {}); }

void Host::pause(bool pause)
{
    Variant arg{pause ? kTrue : kFalse};
    callShort(ids::disp::kPause, {&arg, 1});
}

std::optional<Failure> Host::begin()
{
    if (!ready())
        return Failure{Failure::Code::Create, error_};
    if (busy_.exchange(true))
        return Failure{Failure::Code::Pending, "another long method of this Downloader.DownLoad is running"};
    return std::nullopt;
}

std::optional<Failure> Host::run(LongMethod method, GMainContext* callerContext,
                                 const std::function<bool()>& cancelRequested)
{
    // Whatever happens here, no setter waits for this call for good.
    struct OpenGate {
        Baton& baton;
        ~OpenGate() { baton.openGate(); }
    } gate{baton_};
    BatonHeld held(baton_);
    handOff_.enter(callerContext);
    running_ = true;
    stopping_ = false;
    code_ = 0;
    completed_ = false;
    dlError_.clear();
    shownReceived_ = shownTotal_ = received_ = -1;
    lastProgressUs_ = 0;
    HResult h = hr::kOk;
    const Ptr<Dispatch> control = control_; // a handler may dispose the object
    if (cancelRequested && cancelRequested()) {
        code_ = kCodeCancelled;
    } else if (control) {
        Variant on{kTrue};
        control->invoke(ids::disp::kAnySize, InvokeKind::Let, {&on, 1}, nullptr);
        h = control->invoke(dispIdOf(method), InvokeKind::Method, {}, nullptr);
    }
    // The end: what changed, and the final figures.
    Delivery last;
    if (!disposed_ && control_) {
        last.notify = refreshReadOnly();
        if (method != LongMethod::GetFileInformation && received_ >= 0)
            progressDue(last, true);
    }
    if (!last.empty())
        handOff_.run([&] { deliver(last); });
    std::optional<Failure> failure = outcome(method, h, cancelRequested);
    running_ = false;
    handOff_.leave();
    if (disposed_)
        release();
    return failure;
}

void Host::end()
{
    baton_.openGate(); // a call that never ran
    busy_ = false;
}

void Host::stop()
{
    BatonHeld held(baton_);
    stopRunning();
}

void Host::onEvent(DispId id, std::span<Variant> args)
{
    const std::optional<Event> event = eventOf(id);
    if (!event)
        return;
    const std::int32_t number = args.empty() ? 0 : args[0].toLong().value_or(0);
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
    if (sink_.listensTo(*event)) {
        d.event = event;
        d.number = number;
        if (eventInfo(*event).arg == EventArg::Text && !args.empty())
            d.text = toUtf8(args[0].toText());
    }
    if (id == ids::event::kRecievedBytes) {
        received_ = has64_ ? getHeld(ids::disp::kBytesWritten64).toInt64().value_or(number) : number;
        progressDue(d, false);
    }
    if (!d.empty())
        handOff_.run([&] { deliver(d); });
}

void Host::onChanged(DispId id, std::u16string_view)
{
    for (const PropInfo& p : kProps)
        if (p.id == id)
            handOff_.run([&] { sink_.changed(p.key); });
}

void Host::loadBag(const std::filesystem::path& path)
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

void Host::saveBag(const std::filesystem::path& path)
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

Variant Host::get(DispId id)
{
    if (!ready())
        return {};
    BatonHeld held(baton_);
    return getHeld(id);
}

void Host::let(DispId id, Variant v)
{
    if (!ready())
        return;
    BatonHeld held(baton_, true);
    if (control_)
        control_->invoke(id, InvokeKind::Let, {&v, 1}, nullptr);
}

void Host::callShort(DispId id, std::span<Variant> args)
{
    if (!ready())
        return;
    std::vector<Prop> changed;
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

Variant Host::getHeld(DispId id)
{
    Variant v;
    if (!control_ || !hr::succeeded(control_->invoke(id, InvokeKind::Get, {}, &v)))
        return {};
    return v;
}

std::int64_t Host::sizeHeld(Prop prop)
{
    const PropInfo& p = propInfo(prop);
    if (has64_)
        return std::max<std::int64_t>(getHeld(p.id).toInt64().value_or(0), 0); // -1: unknown
    if (p.id == ids::disp::kFileSize64)
        return std::max<std::int64_t>(getHeld(ids::disp::kFileSize).toLong().value_or(0), 0);
    return std::max<std::int64_t>(received_, 0);
}

Variant Host::readHeld(Prop prop)
{
    return propInfo(prop).kind == PropKind::Size ? Variant(sizeHeld(prop)) : getHeld(propInfo(prop).id);
}

// The control announces only what a setter changed; what its methods
// change is found by looking, at every event and after every method, so
// that a binding to a read-only property follows it too.
std::vector<Prop> Host::refreshReadOnly()
{
    std::vector<Prop> changed;
    for (const PropInfo& p : kProps) {
        if (!control_)
            break;
        if (p.writable)
            continue;
        Variant now = readHeld(p.key);
        Variant& shown = readOnly_[indexOf(p.key)];
        if (now == shown)
            continue;
        shown = std::move(now);
        changed.push_back(p.key);
    }
    return changed;
}

// A progress figure goes out when it changed, no sooner than the gap
// after the last one; at the end whatever the gap.
void Host::progressDue(Delivery& d, bool atEnd)
{
    const std::int64_t total = sizeHeld(Prop::FileSize);
    const std::int64_t received = std::max<std::int64_t>(received_, 0);
    if (received == shownReceived_ && total == shownTotal_)
        return;
    const std::int64_t now = nowUs();
    if (!atEnd && lastProgressUs_ != 0 && now - lastProgressUs_ < kProgressGapUs)
        return;
    lastProgressUs_ = now;
    shownReceived_ = received;
    shownTotal_ = total;
    d.progress = true;
    d.received = received;
    d.total = total;
}

// On the caller's thread.
void Host::deliver(const Delivery& d)
{
    notifyAll(d.notify);
    if (d.event)
        sink_.raised(*d.event, d.number, d.text);
    if (d.progress)
        sink_.progress(d.received, d.total);
}

void Host::notifyAll(const std::vector<Prop>& props)
{
    for (Prop p : props)
        sink_.changed(p);
}

// With the baton: the running method is to end as a cancel does, a
// pause included.
void Host::stopRunning()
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

// With the baton: the failure of the method that just returned, if it failed.
std::optional<Failure> Host::outcome(LongMethod method, HResult h, const std::function<bool()>& cancelRequested)
{
    if (h == hr::kBusy)
        return Failure{Failure::Code::Pending, "the control refused the call: another long method of it is running"};
    if (!hr::succeeded(h)) {
        char text[64];
        std::snprintf(text, sizeof text, "the control refused the call (0x%08X)", static_cast<unsigned>(h));
        return Failure{Failure::Code::Other, text};
    }
    if (cancelRequested && cancelRequested() && !(completed_ && code_ == 0))
        return Failure{Failure::Code::Cancelled, "Cancelled"};
    if (code_ == 0 && (completed_ || method == LongMethod::GetFileInformation))
        return std::nullopt;
    // A cancel made while no download ran stays with the control, whose
    // next download returns at once without a word: a cancel all the same.
    if (!disposed_ && code_ == 0 && !completed_ && getHeld(ids::disp::kCCancel).toFlag().value_or(kFalse).value != 0)
        return Failure{Failure::Code::Cancelled,
                       "Cancelled before it began: a cancel made while no download ran holds until "
                       "get_file_information() runs"};
    const std::string cause = printable(getHeld(ids::disp::kErrorCause).toText());
    const std::int32_t kind = getHeld(ids::disp::kErrorKind).toLong().value_or(0);
    if (code_ == kCodeCancelled || kind == ids::error_kind::kCancelled || (disposed_ && code_ == 0))
        return Failure{Failure::Code::Cancelled, cause.empty() ? "Cancelled" : cause};
    std::string message = cause;
    if (message.empty())
        message = printable(dlError_);
    if (message.empty())
        message = code_ != 0 ? "failed with error code " + std::to_string(code_) : "the download did not complete";
    return Failure{codeOfKind(kind), message};
}

// With the baton, no method running.
void Host::release()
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
// A call being stopped asks nobody: its boxes take their default answers,
// and the control then honours the cancel it was given.
bool Host::answered() { return !disposed_ && !stopping_ && sink_.answersBoxes(); }

std::optional<int> Host::messageBox(std::u16string_view text, std::u16string_view title, int style)
{
    if (!answered())
        return std::nullopt;
    std::optional<int> answer;
    handOff_.run([&] { answer = sink_.messageBox(toUtf8(text), toUtf8(title), style); });
    return answer;
}

std::optional<std::u16string> Host::inputBox(std::u16string_view prompt, std::u16string_view title,
                                             std::u16string_view defaultAnswer)
{
    if (!answered())
        return std::nullopt;
    std::optional<std::string> answer;
    handOff_.run([&] { answer = sink_.inputBox(toUtf8(prompt), toUtf8(title), toUtf8(defaultAnswer)); });
    if (!answer)
        return std::nullopt;
    return fromUtf8(*answer);
}

} // namespace dl::binding
