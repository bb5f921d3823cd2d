// The transfer component on libcurl's multi interface. A worker thread of the
// transfer drives the sockets; the host's thread pulls the body out of a bounded
// buffer, so the network is read only as fast as the host consumes. The worker
// never calls host code: it only fills the buffer and, when the host's thread
// waits and there is work worth waking it for, makes an eventfd readable that
// the host's message pump watches.
#include "BodyReader.h"
#include "CurlRequest.h"
#include "CurlWorker.h"

#include "platform/transfer/CurlTransfer.h"
#include "platform/transfer/PumpWait.h"
#include "platform/transfer/ReplyHeaders.h"
#include "downloader/MessagePump.h"
#include "downloader/Text.h"

#include <algorithm>

namespace dl {

namespace {

using namespace transfer_detail;

class CurlTransfer final : public Transfer {
public:
    CurlTransfer(MessagePump& pump, TransferSettings settings)
        : settings_(std::move(settings)),
          shared_(settings_.clock),
          worker_(shared_, bool(settings_.clock)),
          wait_(pump),
          reader_(wait_, shared_, worker_, current_)
    {}

    ~CurlTransfer() override { cancel(); }

    void setUrl(std::u16string url) override { url_ = std::move(url); }

    void execute(std::u16string_view operation, std::u16string_view headers, const RequestSettings& settings) override
    {
        cancel();
        const auto atLeast1ms = [](std::chrono::milliseconds t) { return std::max(t, std::chrono::milliseconds(1)); };
        auto r = std::make_shared<Request>();
        r->shared = &shared_;
        r->bufferLimit = std::max<std::size_t>(settings_.bufferBytes, 1);
        r->stallTimeout = atLeast1ms(settings.stallTimeout.value_or(settings_.stallTimeout));
        r->url = toUtf8(url_);
        r->headerTimeout = atLeast1ms(settings.headerTimeout.value_or(settings_.headerTimeout));
        r->headerDeadline = shared_.now() + r->headerTimeout;
        current_ = r;
        r->prepare(settings_, settings, operation, headers);
        if (!r->done)
            worker_.start(std::move(r));
    }

    ReplyState waitForReply(int maxWaitMs) override
    {
        return awaitReply([&] { waitReadable(shared_.wakeFd, maxWaitMs); }, maxWaitMs > 0);
    }

    ReplyState pumpUntilReply() override
    {
        return awaitReply([&] { wait_.sleep(shared_.wakeFd); }, true);
    }

    std::u16string getHeader() override
    {
        if (!current_)
            return {};
        std::lock_guard lock(shared_.mutex);
        // Header bytes keep their values one to one (Latin-1), so nothing is lost.
        return current_->headersFinal ? fromLatin1(current_->finalHeader) : std::u16string();
    }

    std::u16string getHeader(std::u16string_view name) override
    {
        if (!current_)
            return {};
        std::lock_guard lock(shared_.mutex);
        if (!current_->headersFinal)
            return {};
        auto value = headerValue(current_->finalHeader, toLatin1(name));
        return value ? fromLatin1(*value) : std::u16string();
    }

    int statusCode() override
    {
        if (!current_)
            return 0;
        std::lock_guard lock(shared_.mutex);
        return current_->headersFinal ? current_->finalStatus : 0;
    }

    BodyFraming bodyFraming() override
    {
        if (!current_)
            return BodyFraming::Unknown;
        std::lock_guard lock(shared_.mutex);
        return current_->headersFinal ? current_->framing : BodyFraming::Unknown;
    }

    std::span<const std::uint8_t> lendChunk(std::int32_t size, std::vector<std::uint8_t>& spare) override
    {
        return reader_.lend(size, spare);
    }

    // The lent bytes leave the ring at the next read: nothing to do here.
    void returnChunk() noexcept override {}

    void interruptRead() noexcept override { reader_.interrupt(); }

    void checkBodyComplete() override
    {
        if (!current_)
            throw TransferError("No request is open", TransferError::Kind::Other);
        std::lock_guard lock(shared_.mutex);
        if (!current_->done)
            throw TransferError("The body has not ended", TransferError::Kind::Other);
        if (!current_->error.empty())
            throw TransferError(current_->error, current_->errorKind);
    }

    std::u16string effectiveUrl() override
    {
        if (!current_)
            return {};
        std::lock_guard lock(shared_.mutex);
        if (!current_->headersFinal)
            return {};
        return current_->effectiveUrl.empty() ? url_ : fromUtf8(current_->effectiveUrl);
    }

    void cancel() noexcept override
    {
        if (!current_)
            return;
        std::shared_ptr<Request> r = std::move(current_);
        current_.reset();
        reader_.drop();
        try {
            std::lock_guard lock(shared_.mutex);
            r->cancelled = true;
        } catch (...) {
            // Locking a healthy mutex does not fail; nothing sensible is left to do if it did.
        }
        worker_.wake();
    }

private:
    // Where the current request stands once `sleep` has waited for it, when
    // `sleeps` and the reply is not in yet; the worker wakes the sleep when
    // the reply or the failure comes.
    template <class Sleep>
    ReplyState awaitReply(Sleep sleep, bool sleeps)
    {
        if (!current_)
            return {};
        const std::shared_ptr<Request> r = current_;
        {
            std::lock_guard lock(shared_.mutex);
            if (const ReplyState now = r->replyState(); !now.awaited || !sleeps)
                return now;
            r->hostWait = HostWait::Reply;
            r->hostWoken = false;
        }
        sleep();
        shared_.takeWake();
        std::lock_guard lock(shared_.mutex);
        r->hostWait = HostWait::None;
        // A handler the pump ran may have dropped the request, or made another.
        return current_ == r ? r->replyState() : ReplyState{};
    }

    const TransferSettings settings_;
    std::u16string url_;
    std::shared_ptr<Request> current_;
    Shared shared_;
    CurlWorker worker_;
    PumpWait wait_;
    BodyReader reader_;
};

} // namespace

std::unique_ptr<Transfer> makeCurlTransfer(MessagePump& pump, TransferSettings settings)
{
    return std::make_unique<CurlTransfer>(pump, std::move(settings));
}

std::string transferLibraryVersion()
{
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return std::string("libcurl/") + (v && v->version ? v->version : "?");
}

} // namespace dl
