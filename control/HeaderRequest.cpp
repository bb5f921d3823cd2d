// GetFileInformation: the optional connection test, the GET and its reply
// headers. The request stays open for the download loop to read the body.
#include "control/DownLoad.h"
#include "control/ReplyChecks.h"
#include "platform/transfer/Transfer.h"
#include "downloader/Numbers.h"
#include "downloader/Text.h"

#include <algorithm>

namespace dl {

using namespace com;

std::int16_t DownLoad::CheckConnection()
{
    const ConnectionState state = services().connectionState();
    auto report = [&](const char16_t* text) {
        Variant arg{std::u16string(text)};
        raise(ids::event::kConnectionState, {&arg, 1});
    };
    if (state.flags & 1)
        report(u"Connected Via Modem.");
    if (state.flags & 2)
        report(u"Connected Via LAN.");
    if (state.flags & 4)
        report(u"Connected Through A Proxy.");
    return static_cast<std::int16_t>(state.result & 0xFFFF);
}

// The return value tells only whether the call was taken: false means another long method is
// running. A request that fails still returns true, and its outcome is left in events and in the
// error members.
bool DownLoad::getFileInformation()
{
    if (running_)
        return false;
    const auto self = hold(); // outlives the mark below
    // Declared after self and so destroyed before it: the object is still held when the mark goes.
    const Running running{running_};
    abandoned_ = false;
    // This reports through replyUnread_, errorKind_ and errorCause_. A reply taken, a cancel or a
    // failure without a cause leaves an empty HeaderFailure; any other failure is kept with its
    // cause and kind.
    requestHeaders();
    // A DownLoad after a refused reply fails for the reason this one did.
    headerFailure_ = replyUnread_ || errorKind_ == ids::error_kind::kCancelled || errorCause_.empty()
                         ? HeaderFailure{}
                         : HeaderFailure{errorCause_, errorKind_};
    return true;
}

void DownLoad::requestHeaders()
{
    const auto self = hold();
    replyUnread_ = false;
    announced_ = {};
    errorCause_.clear();
    statusCode_ = 0;
    contentDisposition_.clear();
    if (cCancel_.isTrue())
        cCancel_ = kFalse; // a cancel made before the call is forgotten

    auto cancelPath = [&] {
        cCancel_ = kFalse;
        raiseFailure(Failure::CancelledHeaders);
    };

    try {
        takeRequestSettings();
        if (onlineCheck_.isTrue()) {
            if (CheckConnection() != 0) {
                connected_ = kTrue;
            } else {
                services().messageBox(
                    u"You are not currently connected to the internet!\r\nThe download will be aborted!", u"",
                    box::kStyleOk);
                connected_ = kFalse;
                raiseFailure(Failure::NoConnection);
                return;
            }
        }

        Transfer& t = transfer();
        t.setUrl(url_);
        startRequest(u"GET", u"");
        raiseStatus(u"Initiating Connection.");
        // A request Abandon dropped ends on the cancel path below.
        std::optional<TransferError> failed = waitForReply().failure;
        raiseStatus(u"Connection Accepted, Retrieving File Information.");
        if (cCancel_.isTrue())
            return cancelPath();

        const std::u16string header = t.getHeader();
        HeaderVerdict verdict = sortHeaderReply(replyFacts(t));
        switch (verdict.action) {
        case HeaderVerdict::Action::Unauthorized:
        case HeaderVerdict::Action::Forbidden:
            raiseFailure(verdict.action == HeaderVerdict::Action::Unauthorized ? Failure::Unauthorized
                                                                               : Failure::Forbidden,
                         std::move(verdict.why));
            resumeSupported_ = kFalse;
            fileExists_ = kTrue;
            setFileSize(anySize_.isTrue() ? -1 : 0);
            t.cancel();
            return;
        case HeaderVerdict::Action::NotFound:
            raiseFailure(Failure::NotFound, std::move(verdict.why));
            fileExists_ = kFalse;
            setFileSize(anySize_.isTrue() ? -1 : 0);
            t.cancel();
            return;
        case HeaderVerdict::Action::Refuse:
            t.cancel();
            raiseFailure(Failure::Headers, std::move(verdict.why));
            return;
        case HeaderVerdict::Action::Take: break;
        }
        if (cCancel_.isTrue())
            return cancelPath();

        if (speaksRanges(header))
            resumeSupported_ = kTrue;
        fileExists_ = kTrue;
        startTime_ = services().clockSeconds() - 1.0f;
        // No reply came: what broke is the transfer's to say.
        if (failed)
            throw std::move(*failed);
        const BodyLength length = bodyLength(t, anySize_.isTrue());
        if (!length.refused.empty())
            throw TransferError(toUtf8(length.refused));
        setFileSize(length.size);
        announced_ = {url_, length.size < 0 ? std::nullopt : std::optional<std::int64_t>(length.size),
                      t.getHeader(u"ETag"), t.getHeader(u"Last-Modified")};
        replyUnread_ = true;
        raiseStatus(u"Retrieving File Information Complete!");
    } catch (...) {
        raiseFailure(Failure::Headers, currentExceptionCause(), currentFailureKind());
    }
}

} // namespace dl
