// The DownLoad control: fetches one HTTP(S) address in chunks into a file and
// reports progress, speed, time left, status and errors through its events.
// Hosts reach it through its dispatch interface by the identifiers of
// downloader/Identifiers.h; every long method reports its outcome through
// events and never fails to its caller.
#pragma once

#include "control/Checksum.h"
#include "control/ErrorTable.h"
#include "downloader/Identifiers.h"
#include "control/RateText.h"
#include "control/RequestSettings.h"
#include "downloader/Component.h"
#include "downloader/PlatformServices.h"
#include "platform/transfer/Transfer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dl {

namespace files {
class OutputFile;
}

using ServicesFactory = std::function<std::unique_ptr<PlatformServices>()>;

// Extended attributes written with every downloaded file.
inline constexpr char kOriginUrlAttribute[] = "user.xdg.origin.url";
inline constexpr char kValidatorAttribute[] = "user.downloader.validator";

// The address a new control starts with.
std::u16string defaultUrl();

class DownLoad final : public com::Dispatch, public com::Control, public com::PersistPropertyBag {
public:
    // `defaultServices` gives the services used when the site offers none;
    // `transfers` the transfer, chosen where the library is assembled (empty:
    // every request fails, saying so).
    static com::Ptr<DownLoad> create(ServicesFactory defaultServices, TransferFactory transfers);

    // Unknown
    com::HResult queryInterface(const com::Guid& iid, void** out) override;
    std::uint32_t addRef() override;
    std::uint32_t release() override;

    // Dispatch
    com::HResult invoke(com::DispId id, com::InvokeKind kind, std::span<com::Variant> args,
                        com::Variant* result) override;

    // Control
    com::HResult setClientSite(com::ControlSite* site) override;
    com::HResult setExtent(com::SizeTwips size) override;
    com::SizeTwips extent() const override { return extent_; }
    com::HResult advise(com::EventSink* sink) override;
    com::HResult unadvise(com::EventSink* sink) override;
    com::HResult adviseNotify(com::PropertyNotifySink* sink) override;
    com::HResult unadviseNotify(com::PropertyNotifySink* sink) override;
    std::vector<com::Guid> propertyPages() const override;
    com::Guid pageForProperty(com::DispId id) const override;

    // PersistPropertyBag
    com::HResult initNew() override;
    com::HResult load(com::PropertyBag& bag) override;
    com::HResult save(com::PropertyBag& bag) override;

    // The methods of _DownLoad. A long method called while one of the three
    // runs on this control (from a handler nested in it) is refused: it
    // returns false at once and changes nothing; invoke says hr::kBusy.
    bool getFileInformation();
    bool downLoad();
    bool dlResume();
    void cancel();
    // Cancel, and a wait for reply headers ends at once, its request dropped.
    void abandon();
    void pause(com::Flag blnPause);

    static constexpr com::SizeTwips kSize{396, 396};

    static std::atomic<int>& liveObjects();

private:
    DownLoad(ServicesFactory defaultServices, TransferFactory transfers);
    ~DownLoad();

    enum class LoopEnd { Completed, Cancelled };

    // An event argument kept from one raise to the next, so a text raised
    // after every chunk reuses its room instead of allocating.
    struct ReusedArg {
        com::Variant value;
        bool busy = false; // handlers of this event are running
    };

    // Marks a long method as running for as long as it lives: a nested one
    // would share the running one's request, file and flags.
    class Running {
    public:
        explicit Running(bool& flag) : flag_(flag) { flag_ = true; }
        ~Running() { flag_ = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        bool& flag_;
    };

    // A reference held for as long as a long method runs: a host may release
    // the control from one of its event handlers.
    com::Ptr<DownLoad> hold()
    {
        addRef();
        return com::Ptr<DownLoad>::adopt(this);
    }

    PlatformServices& services();
    Transfer& transfer();
    void raise(com::DispId id, std::span<com::Variant> args);
    void raiseText(com::DispId id, ReusedArg& arg, std::u16string_view text);
    void raiseStatus(std::u16string_view text);
    // `cause` becomes the ErrorCause line; empty gives the failure's own.
    // `kind` (an ids::error_kind) is needed where the failure alone does not tell.
    void raiseFailure(Failure f, std::u16string cause = {}, std::optional<std::int32_t> kind = std::nullopt);
    // The error kind of the exception being handled: where the transfer's
    // kinds become the control's, once.
    std::int32_t currentFailureKind();
    void notifyChanged(com::DispId id, std::u16string_view name);

    std::int16_t CheckConnection();
    // The properties a bag holds: one row each, read by load, written by
    // save, got and let by invoke.
    struct PersistedProperty;
    static std::span<const PersistedProperty> persistedProperties();
    static const PersistedProperty* persistedProperty(com::DispId id);
    // The request settings: got and let by invoke, kept by no bag.
    struct RequestProperty;
    static const RequestProperty* requestProperty(com::DispId id);

    // GetFileInformation once it may run.
    void requestHeaders();
    std::optional<std::int32_t> startLoop();
    // What DownLoad and DLResume share around their own part, `settle`: a
    // cancelled control does nothing, the loop's settings are checked before
    // it, and a failure anywhere ends the download with its cause. `settle`
    // gets the file and the chunk size.
    // False when refused: another long method runs.
    bool runDownload(const std::function<void(files::OutputFile&, std::int32_t)>& settle);
    // "Opening", then the body chunk by chunk into `file`, completed at its end.
    // `inPlace` runs once the whole file is in place, before DLComplete.
    void writeBody(files::OutputFile& file, const std::u16string& path, std::int32_t chunkSize, std::int64_t startAt,
                   bool countByReference, const std::function<void()>& firstChunk,
                   const std::function<void()>& inPlace = {});
    // The request settings and the checksum of this long method, from the
    // properties and the environment; throws KindedError for one that cannot
    // be used.
    void takeRequestSettings();
    // Starts a request of the address with those settings.
    void startRequest(std::u16string_view operation, std::u16string_view headers);
    // Pumps the host's messages until the reply is in or the request failed;
    // still awaited when Abandon dropped the request instead.
    ReplyState waitForReply();
    // Where DownLoad writes: the path asked for, or another the answers to
    // the overwrite question gave.
    std::u16string settleTarget(std::u16string target);
    void recordOrigin(std::u16string_view path);
    // `firstChunk` runs once the first chunk is in hand, before it is written.
    LoopEnd chunkLoop(files::OutputFile& file, std::int32_t chunkSize, std::int64_t existingLength,
                      bool countByReference, const std::function<void()>& firstChunk);
    // What the chunk loop carries from one chunk to the next, and its steps.
    struct ChunkLoop;
    std::span<const std::uint8_t> readChunk(ChunkLoop& loop);
    // The bytes written, counted: the file's whole count so far.
    std::int64_t countChunk(ChunkLoop& loop, std::size_t got);
    void reportSpeed(const ChunkLoop& loop, std::int64_t total);
    // RecievedBytes, whose handlers may change the count: the count shown after them.
    std::int64_t reportReceived(ChunkLoop& loop, std::int64_t total);
    void reportPercent(const ChunkLoop& loop, std::int64_t shown);
    void waitWhilePaused();
    // FileSize and FileSize64 from the size a reply gave; -1: none (AnySize only).
    void setFileSize(std::int64_t size);
    // `path` is the file that is now whole; `inPlace` as for writeBody.
    void complete(files::OutputFile& file, std::u16string_view path, const std::function<void()>& inPlace = {});
    // Only while an exception is handled: its kind is the failure's.
    void failDownload(files::OutputFile& file, std::u16string cause);
    // Closes a file whose body did not complete; a part it kept beside an
    // earlier copy is recorded for a resume.
    void closeCut(files::OutputFile& file);

    std::atomic<std::uint32_t> refs_{1};
    ServicesFactory defaultServicesFactory_;
    TransferFactory transferFactory_;
    std::unique_ptr<PlatformServices> defaultServices_;
    com::ControlSite* site_ = nullptr;
    std::vector<com::EventSink*> sinks_;
    std::vector<com::PropertyNotifySink*> notifySinks_;
    com::SizeTwips extent_ = kSize;
    ReusedArg statusArg_, rateArg_, timeLeftArg_;
    RateTexts rateTexts_;

    // Instance state.
    com::Flag resumeSupported_;
    com::Flag cCancel_;
    com::Flag cPause_;
    std::u16string url_;
    std::int32_t fileSize_ = 0;
    std::int32_t chunk_ = 0;
    com::Flag fileExists_;
    std::u16string saveLocation_;
    com::Flag keepType_;
    com::Flag onlineCheck_;
    com::Flag promptOverwrite_;
    com::Flag connected_;
    std::int32_t rollback_ = 0;
    com::Flag inDL_;
    float startTime_ = 0;
    float secondsLeft_ = 0;
    float currentRate_ = 0;
    std::unique_ptr<Transfer> i1_;
    // The last header request succeeded and no byte of its body has been read:
    // the only reply DownLoad may write into a file.
    bool replyUnread_ = false;
    // What the last header request that succeeded said of the file; a resume
    // holds the part and the range reply against it.
    struct Announced {
        std::u16string url; // the address it was made for
        std::optional<std::int64_t> length;
        std::u16string etag, lastModified;
    } announced_;
    // Why the last header request failed, for the DownLoad that follows it.
    struct HeaderFailure {
        std::u16string cause;
        std::int32_t kind = 0;
    } headerFailure_;
    bool inRead_ = false; // the loop waits in the transfer's read of a chunk
    bool abandoned_ = false; // Abandon was called while a long method runs: it waits for no headers
    // AnySize: counts in 64 bits and replies whose framing alone ends them.
    // A host's choice for its own run, so no bag keeps it.
    com::Flag anySize_;
    std::int64_t fileSize64_ = 0; // FileSize's whole figure; -1 while unknown
    std::int64_t bytesWritten64_ = 0; // RecievedBytes's whole figure
    com::Flag strictResume_; // StrictResume: a host's own choice, as AnySize
    com::Flag resumeUnverified_; // the last DLResume continued a part no validator bound
    bool running_ = false; // a long method runs: any other is refused
    std::u16string errorCause_; // why the last long method failed; empty after a success
    std::int32_t errorKind_ = 0; // its kind; read only while errorCause_ is set
    RequestProperties requestProperties_; // as the host let them
    RequestSettings requestSettings_; // what this long method's requests are made with
    std::unique_ptr<FileChecksum> checksum_; // what this long method's file must match; null: nothing
    std::int32_t statusCode_ = 0; // StatusCode: the last reply's; 0 when none came
    std::u16string contentDisposition_; // ContentDisposition: the last reply's header, as sent
};

} // namespace dl
