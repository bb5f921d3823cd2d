// The host's calls into the control, and what it makes of the control's
// events, notices and results.
#include "gobject/Host.h"

#include "downloader/PropertyBag.h"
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

CallResult runOn(DownLoadClient& client, LongMethod method)
{
    switch (method) {
    case LongMethod::GetFileInformation: return client.getFileInformation();
    case LongMethod::DownLoad: return client.downLoad();
    case LongMethod::DLResume: return client.dlResume();
    }
    return client.downLoad();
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
        return client_.has_value() || running_;
    tried_ = true;
    BatonHeld held(baton_);
    // Sited on the host's services as it is made, so the control never falls
    // back on services of its own.
    client_.emplace(ids::kProgIdDownLoad, &services_);
    if (!*client_) {
        const CreateResult& r = client_->created();
        error_ = r.hr == hr::kNoInterface
                     ? std::string("the registered ") + ids::kProgIdDownLoad + " does not offer the hosting interfaces"
                     : r.error + "; register the control with: " + registerHint();
        client_.reset();
        return false;
    }
    client_->setEvents(this);
    client_->initNew();
    has64_ = client_->fileSize64().has_value();
    refreshReadOnly(true);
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

std::string Host::text(Prop prop) { return toUtf8(get(prop).toText()); }
std::optional<std::int32_t> Host::number(Prop prop) { return get(prop).toLong(); }
std::optional<std::int64_t> Host::number64(Prop prop) { return get(prop).toInt64(); }
bool Host::flag(Prop prop) { return get(prop).toFlag().value_or(kFalse).value != 0; }

std::int64_t Host::size(Prop prop)
{
    if (!ready())
        return 0;
    BatonHeld held(baton_);
    return sizeHeld(prop);
}

void Host::setText(Prop prop, std::string_view utf8) { let(prop, fromUtf8(utf8)); }
void Host::setNumber(Prop prop, std::int32_t value) { let(prop, value); }
void Host::setNumber64(Prop prop, std::int64_t value) { let(prop, value); }
void Host::setFlag(Prop prop, bool value) { let(prop, value ? kTrue : kFalse); }

void Host::cancel()
{
    callShort([](DownLoadClient& client) { client.cancel(); });
}

void Host::pause(bool pause)
{
    callShort([pause](DownLoadClient& client) { client.pause(pause); });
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
    CallResult result = CallResult::Ok;
    HResult answer = hr::kOk;
    if (cancelRequested && cancelRequested()) {
        code_ = kCodeCancelled;
    } else if (client_) {
        // While running_ holds, a disposal leaves the client to the end of this call.
        DownLoadClient& client = *client_;
        client.setAnySize(true);
        result = runOn(client, method);
        answer = client.lastHResult(); // before a handler calls in again
    }
    // The end: what changed, and the final figures.
    Delivery last;
    if (!disposed_ && client_) {
        last.notify = refreshReadOnly();
        if (method != LongMethod::GetFileInformation && received_ >= 0)
            progressDue(last, true);
    }
    if (!last.empty())
        handOff_.run([&] { deliver(last); });
    std::optional<Failure> failure = outcome(method, result, answer, cancelRequested);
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

// `whole`: the RecievedBytes count in 64 bits.
void Host::heard(Event event, std::int32_t number, std::u16string_view text, std::int64_t whole)
{
    if (event == Event::DLECode && code_ == 0)
        code_ = number;
    if (event == Event::DLComplete)
        completed_ = true;
    if (event == Event::DLError)
        dlError_ = text;
    if (disposed_)
        return; // nobody to tell
    Delivery d;
    d.notify = refreshReadOnly();
    if (sink_.listensTo(event)) {
        d.event = event;
        d.number = number;
        if (eventInfo(event).arg == EventArg::Text)
            d.text = toUtf8(text);
    }
    if (event == Event::RecievedBytes) {
        received_ = whole;
        progressDue(d, false);
    }
    if (!d.empty())
        handOff_.run([&] { deliver(d); });
}

void Host::onPropertyChanged(DownLoadProperty property)
{
    for (const PropInfo& p : kProps)
        if (p.property == property)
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
    if (client_)
        client_->save(before);
    if (!client_ || client_->load(bag) != CallResult::Ok) {
        if (client_)
            client_->load(before);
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
        if (!client_ || client_->save(bag) != CallResult::Ok)
            throw std::runtime_error("the control cannot be saved");
    }
    savePropertyBagFile(path, bag);
}

Variant Host::get(Prop prop)
{
    if (!ready())
        return {};
    BatonHeld held(baton_);
    return getHeld(prop);
}

void Host::let(Prop prop, Variant v)
{
    if (!ready())
        return;
    BatonHeld held(baton_, true);
    if (client_)
        client_->setValue(propInfo(prop).property, std::move(v));
}

void Host::callShort(const std::function<void(DownLoadClient&)>& call)
{
    if (!ready())
        return;
    PropSet changed;
    {
        // A cancel made once an _async call returned is made during it.
        BatonHeld held(baton_, true);
        if (!client_)
            return;
        call(*client_); // a handler may dispose the object, the client with it, which the client allows
        changed = refreshReadOnly();
    }
    notifyAll(changed);
}

Variant Host::getHeld(Prop prop) { return client_ ? client_->value(propInfo(prop).property) : Variant(); }

std::int64_t Host::sizeHeld(Prop prop)
{
    if (!client_)
        return 0;
    if (prop == Prop::FileSize)
        return std::max<std::int64_t>(client_->fileSize(), 0); // -1: unknown
    // A build without the 64-bit count: the last event's figure, none before this method's first.
    return std::max<std::int64_t>(has64_ ? client_->bytesWritten() : received_, 0);
}

Variant Host::readHeld(Prop prop)
{
    return propInfo(prop).kind == PropKind::Size ? Variant(sizeHeld(prop)) : getHeld(prop);
}

// The control announces only what a setter changed; what its methods
// change is found by looking, at every event and after every method, so
// that a binding to a read-only property follows it too. A property nobody
// watches keeps the value last looked at: a watcher that comes later hears
// of it at the next change from that.
Host::PropSet Host::refreshReadOnly(bool all)
{
    PropSet changed;
    for (const PropInfo& p : kProps) {
        if (!client_)
            break;
        if (p.writable || (!all && !sink_.watches(p.key)))
            continue;
        Variant now = readHeld(p.key);
        Variant& shown = readOnly_[indexOf(p.key)];
        if (now == shown)
            continue;
        shown = std::move(now);
        changed.add(p.key);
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

void Host::notifyAll(const PropSet& props)
{
    props.forEach([this](Prop p) { sink_.changed(p); });
}

// With the baton: the running method is to end as a cancel does, a
// pause included.
void Host::stopRunning()
{
    if (!running_ || !client_)
        return;
    stopping_ = true;
    client_->pause(false);
    // Abandon ends a wait for headers too, which Cancel sits out.
    client_->abandon();
}

// With the baton: the failure of the method that just returned, if it failed.
// `answer` is the control's own code for a refused call.
std::optional<Failure> Host::outcome(LongMethod method, CallResult result, HResult answer,
                                     const std::function<bool()>& cancelRequested)
{
    if (result == CallResult::Busy)
        return Failure{Failure::Code::Pending, "the control refused the call: another long method of it is running"};
    if (result != CallResult::Ok) {
        char text[64];
        std::snprintf(text, sizeof text, "the control refused the call (0x%08X)", static_cast<unsigned>(answer));
        return Failure{Failure::Code::Other, text};
    }
    if (cancelRequested && cancelRequested() && !(completed_ && code_ == 0))
        return Failure{Failure::Code::Cancelled, "Cancelled"};
    if (code_ == 0 && (completed_ || method == LongMethod::GetFileInformation))
        return std::nullopt;
    // A cancel made while no download ran stays with the control, whose
    // next download returns at once without a word: a cancel all the same.
    if (!disposed_ && code_ == 0 && !completed_ && client_ && client_->cCancel())
        return Failure{Failure::Code::Cancelled,
                       "Cancelled before it began: a cancel made while no download ran holds until "
                       "get_file_information() runs"};
    // The cause and kind as error-cause and error-kind show them.
    const std::string cause = printable(getHeld(Prop::ErrorCause).toText());
    const std::int32_t kind = getHeld(Prop::ErrorKind).toLong().value_or(ids::error_kind::kNone);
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
void Host::release() { client_.reset(); }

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
