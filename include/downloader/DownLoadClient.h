// The typed client of the DownLoad control: what every host does with it, in
// one place and in C++ types. It creates the control by name (or hosts one
// made otherwise), sites it, hears its events and change notices, and lets go
// of it when it goes. It speaks only the automation and event interfaces of
// <downloader/Component.h> by the identifiers of <downloader/Identifiers.h>,
// so it serves any build of the control: a member that a build lacks reads
// as std::nullopt, and setting or calling it gives CallResult::NotSupported.
#pragma once

#include "downloader/Component.h"
#include "downloader/Identifiers.h"
#include "downloader/Registry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dl {

class PlatformServices;

// Every property of the control, classic and extension, by name rather than
// by dispatch identifier.
enum class DownLoadProperty {
    // The classic settings (get and let).
    Url,
    Chunk,
    SaveLocation,
    KeepType,
    OnlineCheck,
    PromptOverwrite,
    Rollback,
    // The classic state (get).
    InDL,
    AResume,
    CPause,
    CCancel,
    ResumeSupported,
    Connected,
    FileExists,
    FileSize,
    // Extensions: an older build may lack any of them.
    ErrorCause,
    ErrorKind,
    AnySize,
    FileSize64,
    BytesWritten64,
    StrictResume,
    ResumeUnverified,
    HeaderTimeout,
    StallTimeout,
    CaFile,
    RequestHeaders,
    UserAgent,
    Referrer,
    CookieFile,
    Cookies,
    RateLimit,
    StatusCode,
    UserName,
    Password, // reads empty: the control hands no password out
    Netrc,
    Checksum,
    Connections,
    ContentDisposition,
};

struct DownLoadPropertyInfo {
    DownLoadProperty property;
    std::string_view name; // as late-bound callers spell it: "Url", "CHUNK", "SaveLocation"
    com::VarType type;
    bool writable;
    bool extension; // outside the classic table
};

// One row per property, in the order of the enum.
std::span<const DownLoadPropertyInfo> downLoadProperties();
const DownLoadPropertyInfo& downLoadPropertyInfo(DownLoadProperty p);
// Letter case ignored, as late-bound callers do; nullopt when there is none.
std::optional<DownLoadProperty> downLoadPropertyNamed(std::string_view name);

// What became of a call into the control.
enum class CallResult {
    Ok,
    Busy, // a long method while another runs on the control: refused, nothing changed, no event
    NotSupported, // this build of the control has no such member (or there is no control)
    Failed, // refused otherwise (a value of the wrong type)
};

// Why the last long method failed; kind ids::error_kind::kNone after a success.
struct DownLoadFailure {
    std::int32_t kind = ids::error_kind::kNone;
    // The HTTP status of the last reply; 0 when none came or the control
    // does not say (a build without StatusCode).
    std::int32_t status = 0;
    // One line saying why; empty after a success, and where the control
    // keeps no cause (a build without ErrorCause: its DLError event said it).
    std::u16string cause;

    bool failed() const { return kind != ids::error_kind::kNone; }
};

// The host's handler of the control's events, one function per event, each
// called synchronously inside the call that raised it. A handler may call
// into the client, even destroy it. Texts are views of the event's argument,
// valid for the call only.
class DownLoadEvents {
public:
    virtual void onDLComplete() {}
    virtual void onDLError(std::u16string_view description) { (void)description; }
    virtual void onDLECode(std::int32_t code) { (void)code; }
    // `count` is the event's argument, by reference: what the handler leaves
    // in it is what the control goes on with. `whole` is the count in 64
    // bits, BytesWritten64 once `count` holds at 2147483647 (AnySize).
    virtual void onRecievedBytes(std::int32_t& count, std::int64_t whole)
    {
        (void)count;
        (void)whole;
    }
    virtual void onPercent(std::int32_t percent) { (void)percent; }
    virtual void onStatusChange(std::u16string_view status) { (void)status; }
    virtual void onRate(std::u16string_view rate) { (void)rate; }
    virtual void onTimeLeft(std::u16string_view timeLeft) { (void)timeLeft; }
    virtual void onConnectionState(std::u16string_view state) { (void)state; }
    // A setter's change notice, once the new value is stored.
    virtual void onPropertyChanged(DownLoadProperty property) { (void)property; }

protected:
    ~DownLoadEvents() = default;
};

class DownLoadClient {
public:
    // Creates the control registered under `progId` and sites it with
    // `services` (nullptr: the control's own). On failure the client is
    // empty (false), error() says why, and every call does nothing: getters
    // give their type's zero, calls NotSupported. A control without the
    // hosting interfaces is such a failure, with hr::kNoInterface.
    explicit DownLoadClient(std::string_view progId, PlatformServices* services = nullptr);
    // Hosts a control made otherwise (a test's, one made by class), as above.
    DownLoadClient(com::Dispatch* control, PlatformServices* services);
    // Unadvises, leaves the site and releases the control. From a handler
    // of the control, the control is let go of at once (no further event
    // reaches the sink) and lives on until its method returns. `services`
    // must outlive that method.
    ~DownLoadClient();
    DownLoadClient(DownLoadClient&&) noexcept;
    DownLoadClient& operator=(DownLoadClient&&) noexcept;
    DownLoadClient(const DownLoadClient&) = delete;
    DownLoadClient& operator=(const DownLoadClient&) = delete;

    explicit operator bool() const;
    // Why there is no control: the registry's answer, or kNoInterface.
    const com::CreateResult& created() const;
    // Lets go of the control now, as the destructor does; the client is empty after.
    void reset();

    // Where the events go; nullptr: nowhere. The sink must outlive the client or be taken away first.
    void setEvents(DownLoadEvents* sink);

    // Persistence: a new control's settings, or those of a bag. A refused
    // load names what it refused in the bag's errors().
    CallResult initNew();
    CallResult load(com::PropertyBag& bag);
    CallResult save(com::PropertyBag& bag);

    // The long methods: their outcome comes as events and lastFailure();
    // Busy when one runs on the control already.
    CallResult getFileInformation();
    CallResult downLoad();
    CallResult dlResume();
    CallResult cancel();
    CallResult pause(bool paused);
    // Cancel, and a wait for reply headers ends at once; a build without
    // Abandon gets Cancel, which waits for the headers.
    CallResult abandon();

    // The classic settings.
    std::u16string url() const;
    CallResult setUrl(std::u16string_view url);
    std::int32_t chunk() const;
    CallResult setChunk(std::int32_t bytes);
    std::u16string saveLocation() const;
    CallResult setSaveLocation(std::u16string_view path);
    bool keepType() const;
    CallResult setKeepType(bool keep);
    bool onlineCheck() const;
    CallResult setOnlineCheck(bool check);
    bool promptOverwrite() const;
    CallResult setPromptOverwrite(bool prompt);
    std::int32_t rollback() const;
    CallResult setRollback(std::int32_t value);

    // The classic state; a flag reads true when it is not 0.
    bool inDL() const;
    bool aResume() const;
    bool cPause() const;
    bool cCancel() const;
    bool resumeSupported() const;
    bool connected() const;
    bool fileExists() const;
    std::int32_t fileSizeLong() const; // FileSize: holds at 2147483647 (AnySize)

    // The extensions, each nullopt where the control lacks it.
    std::optional<std::u16string> errorCause() const;
    std::optional<std::int32_t> errorKind() const;
    std::optional<bool> anySize() const;
    CallResult setAnySize(bool any);
    std::optional<std::int64_t> fileSize64() const;
    std::optional<std::int64_t> bytesWritten64() const;
    std::optional<bool> strictResume() const;
    CallResult setStrictResume(bool strict);
    std::optional<bool> resumeUnverified() const;
    // Request settings (seconds, 0: unset; empty text: unset; bytes a second, 0: none).
    std::optional<std::int32_t> headerTimeout() const;
    CallResult setHeaderTimeout(std::int32_t seconds);
    std::optional<std::int32_t> stallTimeout() const;
    CallResult setStallTimeout(std::int32_t seconds);
    std::optional<std::u16string> caFile() const;
    CallResult setCaFile(std::u16string_view path);
    std::optional<std::u16string> requestHeaders() const;
    CallResult setRequestHeaders(std::u16string_view lines);
    std::optional<std::u16string> userAgent() const;
    CallResult setUserAgent(std::u16string_view agent);
    std::optional<std::u16string> referrer() const;
    CallResult setReferrer(std::u16string_view address);
    std::optional<std::u16string> cookieFile() const;
    CallResult setCookieFile(std::u16string_view path);
    std::optional<std::u16string> cookies() const;
    CallResult setCookies(std::u16string_view cookies);
    std::optional<std::int64_t> rateLimit() const;
    CallResult setRateLimit(std::int64_t bytesPerSecond);
    // How many connections a download may take (1 to 16; default 1).
    std::optional<std::int32_t> connections() const;
    CallResult setConnections(std::int32_t count);
    std::optional<std::int32_t> statusCode() const;
    // The sign-in: a user name, its password (which no getter gives back),
    // or the user's .netrc.
    std::optional<std::u16string> userName() const;
    CallResult setUserName(std::u16string_view name);
    CallResult setPassword(std::u16string_view password);
    std::optional<bool> netrc() const;
    CallResult setNetrc(bool read);
    // "sha-256=HEX" the whole file must have, else it is not put in place; empty: none.
    std::optional<std::u16string> checksum() const;
    CallResult setChecksum(std::u16string_view checksum);
    // The last reply's Content-Disposition header as the server sent it
    // (empty: none); contentDispositionName() reads the name in it.
    std::optional<std::u16string> contentDisposition() const;

    // The whole figures, from the 64-bit members where the control has them,
    // else from the Long ones. fileSize(): -1 while the reply gave none
    // (AnySize). bytesWritten() without BytesWritten64: the last RecievedBytes.
    std::int64_t fileSize() const;
    std::int64_t bytesWritten() const;
    // The last long method's failure: kind from ErrorKind (a build without it:
    // Other after any DLECode but a cancel's), status from StatusCode.
    DownLoadFailure lastFailure() const;
    // The control's own answer to the last call that returned from it (a
    // let, a method, a persistence call; not a get), for a message that
    // names why a call came back Failed or NotSupported. A call made from a
    // handler returns before the one it is nested in. hr::kOk before any; a
    // call that reaches no control leaves it as it was.
    com::HResult lastHResult() const;

    // For hosts that work from a table of properties (a property browser, a
    // binding): the value as the control gives it, empty where it has none.
    com::Variant value(DownLoadProperty p) const;
    CallResult setValue(DownLoadProperty p, com::Variant v);

    // For a property frame: the control's pages, and the one a property leads to (null: none).
    std::vector<com::Guid> propertyPages() const;
    com::Guid pageForProperty(DownLoadProperty p) const;
    com::Ptr<com::Unknown> object() const;

private:
    class Impl;
    std::optional<com::Variant> get(com::DispId id) const;
    CallResult let(com::DispId id, com::Variant v);
    CallResult call(com::DispId id, std::span<com::Variant> args, bool longMethod);

    Impl* impl_ = nullptr; // freed by the client, or by the last call or event still running in it
};

} // namespace dl
