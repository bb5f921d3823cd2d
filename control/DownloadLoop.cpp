// DownLoad and DLResume: settle the target file, pull the body chunk by chunk,
// write it and report progress after every chunk.
#include "control/DownLoad.h"
#include "control/KeepUrlExtension.h"
#include "control/RatePacer.h"
#include "control/RateText.h"
#include "control/ReplyChecks.h"
#include "platform/transfer/Transfer.h"
#include "downloader/Numbers.h"
#include "downloader/Text.h"
#include "platform/services/Attributes.h"
#include "platform/services/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

namespace dl {

using namespace com;
using files::OutputFile;

namespace {

// Why a resume finds no file at `location`: empty when nothing is there (or a
// hidden file, which counts as none); else what is there instead, so that a
// folder or a FIFO is not reported as missing.
std::u16string resumeMissingCause(const std::u16string& location)
{
    const std::string path = files::nativePath(location);
    const files::RegularFile f = files::openRegular(path, O_RDONLY);
    if (f.fd >= 0) {
        ::close(f.fd);
        return {};
    }
    return f.missing() ? std::u16string() : u"No file to resume: " + fromUtf8(files::openProblem(f, path));
}

// Its length counted once, not after every chunk.
constexpr std::u16string_view kReceivingStatus = u"Recieving File, Inputting DATA to File.";

// Abandon dropped the request whose reply a resume waited for.
struct ReplyAbandoned {};

class DivisionByZero : public std::runtime_error {
public:
    explicit DivisionByZero(const std::string& what) : std::runtime_error(what + " (division by zero)") {}
};

// The throws stay out of line: the checks below run several times a chunk.
[[noreturn, gnu::noinline, gnu::cold]] void throwDivisionByZero(const char* what) { throw DivisionByZero(what); }
[[noreturn, gnu::noinline, gnu::cold]] void throwOverflow(const char* what) { throw OverflowError(what); }

// `what` says, for the cause line, which figure was zero.
inline double divide(double a, double b, const char* what)
{
    if (b == 0) [[unlikely]]
        throwDivisionByZero(what);
    return a / b;
}

inline float toSingle(double d)
{
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) [[unlikely]]
        throwOverflow("A speed or time left beyond the Single range (overflow)");
    return static_cast<float>(d);
}

inline std::int32_t addLong(std::int64_t a, std::int64_t b)
{
    const std::int64_t s = a + b;
    if (s > std::numeric_limits<std::int32_t>::max() || s < std::numeric_limits<std::int32_t>::min()) [[unlikely]]
        throwOverflow("More than 2147483647 bytes (overflow)");
    return static_cast<std::int32_t>(s);
}

// A figure past the Long range as the Long members and events show it: held
// at the nearest end instead of wrapping.
inline std::int32_t heldLong(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The percentage of a 64-bit count: 0 while the total is unknown, 100 for
// an empty file, held at the Long's ends past them.
std::int32_t wholePercent(std::int64_t shown, std::int64_t total)
{
    if (total < 0)
        return 0;
    if (total == 0)
        return 100;
    const double p = static_cast<double>(shown) / static_cast<double>(total) * 100;
    return toLongRounded(std::clamp(p, -2147483648.0, 2147483647.0));
}

// A value that can stand in a request header line as it is: a stored value
// with line breaks would add lines of its own to the request.
bool isHeaderValue(std::string_view v)
{
    return !v.empty() && std::none_of(v.begin(), v.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// The reply names the very version `recorded` names: its strong ETag, or
// its date where a date was recorded. A reply that names none binds nothing.
bool showsVersion(std::u16string_view recorded, Transfer& t)
{
    const bool isETag = !recorded.empty() && recorded.front() == u'"';
    return !recorded.empty() && t.getHeader(isETag ? u"ETag" : u"Last-Modified") == recorded;
}

} // namespace

std::optional<std::int32_t> DownLoad::startLoop()
{
    if (onlineCheck_.isTrue() && connected_.value == 0) {
        raiseFailure(Failure::NoConnection);
        transfer().cancel();
        replyUnread_ = false;
        return std::nullopt;
    }
    transfer().setUrl(url_);
    const std::int32_t chunkSize = chunk_;
    // A chunk below two bytes would end the loop after the first byte.
    if (chunkSize < 2)
        throw std::invalid_argument("CHUNK below 2");
    return chunkSize;
}

ReplyState DownLoad::waitForReply()
{
    // Asleep in the host's pump until the reply is in; a turn that served
    // the host's messages returns, since a handler may have abandoned it.
    ReplyState reply = transfer().waitForReply(0);
    while (reply.awaited && !abandoned_)
        reply = transfer().pumpUntilReply();
    if (reply.awaited) {
        transfer().cancel();
        return reply;
    }
    statusCode_ = transfer().statusCode();
    contentDisposition_ = transfer().getHeader(u"Content-Disposition");
    return reply;
}

// The existing file is not touched here: it gives way once the new body is whole.
std::u16string DownLoad::settleTarget(std::u16string target)
{
    if (!files::visibleFileExists(target) || !promptOverwrite_.isTrue())
        return target;
    PlatformServices& s = services();
    // Boxes nobody can answer would fall through to writing over the file.
    if (!s.canAsk())
        throw std::runtime_error("nobody can answer whether to overwrite " + toUtf8(target));
    if (s.messageBox(u"Would you like to overwrite the file at: " + target + u" ?", u"Overwrite?",
                     box::kStyleYesNo + box::kIconInformation) == box::kYes)
        return target;
    for (;;) {
        std::u16string answer =
            s.inputBox(u"Please type in a new file path and name.\r\nExample: C:\\File2.txt", u"New File...", target);
        if (!(answer > u" ")) {
            s.messageBox(u"You didn't specify a file!", u"Error!", box::kIconWarning);
            continue;
        }
        if (answer == target) {
            if (s.messageBox(u"You typed in the same file! Would you like type in a different file?", u"Try Again?",
                             box::kStyleYesNo + box::kIconError) == box::kYes)
                continue;
            return target; // written over, without a deletion first
        }
        return answer;
    }
}

void DownLoad::recordOrigin(std::u16string_view path)
{
    // Best effort: a file system without extended attributes still downloads.
    // Without the user name and password: anyone who can read the file can read this.
    // The address the bytes came from, after any redirect.
    std::u16string origin = transfer().effectiveUrl();
    if (origin.empty())
        origin = url_;
    files::setAttribute(path, kOriginUrlAttribute, toUtf8(withoutUserInfo(origin)));
    const std::u16string etag = transfer().getHeader(u"ETag");
    std::u16string validator;
    if (!etag.empty() && etag.substr(0, 2) != u"W/")
        validator = etag;
    else
        validator = transfer().getHeader(u"Last-Modified");
    // A resume needs it wherever the part lies, so it may go beside the file.
    if (validator.empty())
        files::removeAttribute(path, kValidatorAttribute, files::Fallback::BesideFile);
    else
        files::setAttribute(path, kValidatorAttribute, toUtf8(validator), files::Fallback::BesideFile);
}

struct DownLoad::ChunkLoop {
    std::int32_t chunkSize;
    std::int64_t existingLength; // bytes of the file before this loop's first
    bool countByReference; // RecievedBytes hands handlers the count itself
    // Read once, as the chunk size is: a host that changes it mid-loop
    // changes the next download.
    bool anySize;
    std::int64_t size; // the whole file's, as FileSize or FileSize64 had it
    bool sizeKnown;
    std::int64_t count = 0; // bytes this loop wrote, as the handlers left the figure
    std::vector<std::uint8_t> spare; // where a chunk the transfer cannot lend is gathered; reused
    RatePacer pacer{0}; // RateLimit, from the loop's start
};

DownLoad::LoopEnd DownLoad::chunkLoop(OutputFile& file, std::int32_t chunkSize, std::int64_t existingLength,
                                      bool countByReference, const std::function<void()>& firstChunk)
{
    const bool anySize = anySize_.isTrue();
    const std::int64_t size = anySize ? fileSize64_ : fileSize_;
    ChunkLoop loop{chunkSize, existingLength, countByReference, anySize, size, size >= 0 || !anySize, 0, {}};
    loop.pacer = RatePacer(requestSettings_.rateLimit);
    const auto honourCancel = [&] {
        cCancel_ = kFalse;
        closeCut(file);
        raiseFailure(Failure::Cancelled);
        return LoopEnd::Cancelled;
    };
    for (bool first = true;; first = false) {
        if (cCancel_.isTrue())
            return honourCancel();
        // Lent by the transfer until it is written: read only before the
        // events, whose handlers may start another request.
        const std::span<const std::uint8_t> chunk = readChunk(loop);
        if (cCancel_.isTrue()) {
            // Cancelled during the read, which then ended early: what arrived
            // is kept, but nothing takes the place of the earlier file.
            if (!(first && firstChunk))
                file.write(chunk);
            transfer().returnChunk();
            return honourCancel();
        }
        if (first && firstChunk)
            firstChunk();
        file.write(chunk);
        if (checksum_)
            checksum_->add(chunk);
        transfer().returnChunk();

        const std::int64_t total = countChunk(loop, chunk.size());
        reportSpeed(loop, total);
        reportPercent(loop, reportReceived(loop, total));
        waitWhilePaused();
        if (chunk.size() < 2) {
            // A one-byte chunk may be the last of a body that broke off.
            if (!chunk.empty())
                transfer().checkBodyComplete();
            return LoopEnd::Completed;
        }
    }
}

DownLoad::LoopEnd DownLoad::pieceLoop(OutputFile& file, std::int32_t chunkSize, std::int64_t existingLength,
                                      bool countByReference, pieces::Version v, pieces::Proven proven, bool primaryOpen)
{
    const bool anySize = anySize_.isTrue();
    const std::int64_t size = anySize ? fileSize64_ : fileSize_;
    ChunkLoop loop{chunkSize, existingLength, countByReference, anySize, size, size >= 0 || !anySize, 0, {}};
    pieces::PieceRun::Hooks hooks;
    hooks.cancelled = [this] { return cCancel_.isTrue(); };
    // The events of one chunk, whichever connection brought it.
    hooks.wrote = [this, &loop](std::size_t n) {
        const std::int64_t total = countChunk(loop, n);
        reportSpeed(loop, total);
        reportPercent(loop, reportReceived(loop, total));
        waitWhilePaused();
    };
    hooks.newTransfer = [this]() -> std::unique_ptr<Transfer> {
        return transferFactory_ ? transferFactory_(services()) : nullptr;
    };
    hooks.request = [this](Transfer& t, std::u16string_view lines) {
        statusCode_ = 0;
        t.setUrl(url_);
        t.execute(u"GET", lines, requestSettings_);
    };
    hooks.replied = [this](int status) { statusCode_ = status; };
    replyUnread_ = false; // read in part, it is never offered again
    pieces_ = std::make_unique<pieces::PieceRun>(std::move(hooks), services(), transfer(), file, std::move(v),
                                                 std::move(proven), connections_, chunkSize);
    if (pieces_->run(primaryOpen) == pieces::PieceRun::End::Complete)
        return LoopEnd::Completed;
    cCancel_ = kFalse;
    closeCut(file);
    raiseFailure(Failure::Cancelled);
    return LoopEnd::Cancelled;
}

std::span<const std::uint8_t> DownLoad::readChunk(ChunkLoop& loop)
{
    replyUnread_ = false; // a reply read in part is never offered again
    // Asleep in the host's pump while the rate says so; a cancel meanwhile
    // reads nothing more, as a read it interrupts would.
    for (auto wait = loop.pacer.wait(); wait.count() > 0 && !cCancel_.isTrue(); wait = loop.pacer.wait())
        services().pumpMessages(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (cCancel_.isTrue())
        return {};
    inRead_ = true;
    try {
        const std::span<const std::uint8_t> chunk = transfer().lendChunk(loop.chunkSize, loop.spare);
        inRead_ = false;
        loop.pacer.took(chunk.size());
        return chunk;
    } catch (...) {
        inRead_ = false;
        throw;
    }
}

std::int64_t DownLoad::countChunk(ChunkLoop& loop, std::size_t got)
{
    const auto n = static_cast<std::int64_t>(got);
    loop.count = loop.anySize ? loop.count + n : addLong(loop.count, n);
    const std::int64_t total =
        loop.anySize ? loop.existingLength + loop.count : addLong(loop.existingLength, loop.count);
    bytesWritten64_ = total;
    return total;
}

void DownLoad::reportSpeed(const ChunkLoop& loop, std::int64_t total)
{
    const float elapsed = services().clockSeconds() - startTime_;
    currentRate_ = toSingle(divide(static_cast<double>(loop.count), elapsed, "The clock stands at the start time"));
    const double left = static_cast<double>(loop.size) - static_cast<double>(total);
    if (!loop.sizeKnown)
        secondsLeft_ = 0;
    else if (loop.anySize && left == 0 && currentRate_ == 0)
        secondsLeft_ = 0; // an empty file: nothing left, and no speed to divide by
    else
        secondsLeft_ = toSingle(divide(left, currentRate_, "No bytes arrived, the speed is 0"));

    raiseText(ids::event::kRate, rateArg_, rateTexts_.rate(static_cast<double>(currentRate_)));
    if (!loop.sizeKnown) {
        raiseText(ids::event::kTimeLeft, timeLeftArg_, {});
    } else if (!loop.anySize) {
        raiseText(ids::event::kTimeLeft, timeLeftArg_, rateTexts_.timeLeft(secondsLeft_));
    } else {
        // Hours beyond what the text can hold say nothing worth ending a download for.
        std::u16string_view text;
        try {
            text = rateTexts_.timeLeft(secondsLeft_);
        } catch (const OverflowError&) {
        }
        raiseText(ids::event::kTimeLeft, timeLeftArg_, text);
    }
}

std::int64_t DownLoad::reportReceived(ChunkLoop& loop, std::int64_t total)
{
    const std::int32_t raised = loop.anySize ? heldLong(total) : static_cast<std::int32_t>(total);
    Variant received{raised};
    raise(ids::event::kRecievedBytes, {&received, 1});
    if (!loop.countByReference)
        return total;
    // The argument refers to the count itself: a handler may change it.
    if (const auto* same = received.get<std::int32_t>()) {
        // A Long as raised, the usual case; a count held at the
        // Long's end and left so goes on in full.
        if (!(loop.anySize && *same == raised))
            loop.count = *same;
    } else {
        const std::optional<std::int64_t> assigned =
            loop.anySize ? received.toInt64() : std::optional<std::int64_t>(received.toLong());
        if (!assigned)
            throw OverflowError("type mismatch in RecievedBytes");
        loop.count = *assigned;
    }
    bytesWritten64_ = loop.count;
    return loop.count;
}

void DownLoad::reportPercent(const ChunkLoop& loop, std::int64_t shown)
{
    Variant percent{loop.anySize
                        ? wholePercent(shown, loop.size)
                        : toLongRounded(divide(static_cast<double>(shown), fileSize_, "The file size is 0") * 100)};
    raise(ids::event::kPercent, {&percent, 1});
    raiseStatus(kReceivingStatus);
}

void DownLoad::waitWhilePaused()
{
    while (cPause_.isTrue()) {
        services().pumpMessages(10); // waits for a message instead of spinning
        raiseStatus(u"Paused.");
    }
}

void DownLoad::complete(OutputFile& file, std::u16string_view path, const std::function<void()>& inPlace)
{
    if (pieces_) {
        pieces_->writeGathered();
        pieces_->stop(); // every connection ends with the file whole
        // Written out of order, the pieces are checked over the whole file.
        if (checksum_) {
            const std::u16string written = fromNativeBytes(file.writtenPath());
            checksum_->restart(written, files::fileLength(written), [this] { services().pumpMessages(0); });
        }
    }
    refuseMismatch(checksum_.get(), file, path);
    file.closeInPlace(); // complete only if the path names what was written
    if (inPlace)
        inPlace();
    // The validator kept beside a part is of no use once the file is whole.
    files::removeBesideFile(path, kValidatorAttribute);
    inDL_ = kFalse;
    raise(ids::event::kDLComplete, {});
    raiseStatus(u"Download Successful!");
    transfer().cancel();
}

void DownLoad::failDownload(OutputFile& file, std::u16string cause)
{
    const std::int32_t kind = currentFailureKind();
    try {
        closeCut(file); // what was written stays on disk, and is all there
    } catch (const files::FileError&) {
    }
    raiseFailure(Failure::Download, std::move(cause), kind);
    if (i1_)
        i1_->cancel();
}

void DownLoad::closeCut(OutputFile& file)
{
    if (pieces_)
        return closeCutPieces(file);
    file.close();
    if (file.keptPart().empty())
        return;
    try {
        recordOrigin(fromNativeBytes(file.keptPart()));
    } catch (const std::exception&) {
        // A part without its validator is fetched anew by a resume: nothing is joined.
    }
}

bool DownLoad::runDownload(const std::function<void(OutputFile&, std::int32_t)>& settle)
{
    if (running_)
        return false;
    const auto self = hold(); // outlives the mark below
    const Running running{running_};
    abandoned_ = false;
    if (cCancel_.isTrue())
        return true;
    errorCause_.clear();
    bytesWritten64_ = 0;
    OutputFile file;
    try {
        takeRequestSettings();
        if (const auto chunkSize = startLoop())
            settle(file, *chunkSize);
    } catch (const ReplyAbandoned&) {
        cCancel_ = kFalse;
        raiseFailure(Failure::Cancelled);
    } catch (...) {
        failDownload(file, currentExceptionCause());
    }
    pieces_.reset(); // its connections go, and nothing of it is recorded after this
    headerFailure_ = {}; // this call read or dropped what the request left
    return true;
}

void DownLoad::writeBody(OutputFile& file, const std::u16string& path, std::int32_t chunkSize, std::int64_t startAt,
                         bool countByReference, const std::function<void()>& firstChunk,
                         const std::function<void()>& inPlace)
{
    bytesWritten64_ = startAt;
    raiseStatus(u"Opening " + path + u" For DATA Input.");
    inDL_ = kTrue;
    if (chunkLoop(file, chunkSize, startAt, countByReference, firstChunk) == LoopEnd::Completed)
        complete(file, path, inPlace);
}

bool DownLoad::downLoad()
{
    return runDownload([this](OutputFile& file, std::int32_t chunkSize) {
        // Only the reply of a header request that succeeded, and none of it
        // read yet, is the file: anything else would wipe the target for nothing.
        if (!replyUnread_ && !headerFailure_.cause.empty())
            throw KindedError("Nothing to write: the header request failed: " + toUtf8(headerFailure_.cause),
                              headerFailure_.kind);
        if (!replyUnread_)
            throw KindedError("Nothing to write: the last header request did not succeed, or its reply was read",
                              ids::error_kind::kOther);
        std::u16string path = saveLocation_;
        if (keepType_.isTrue())
            path = KeepUrlExtension(url_, path);
        const std::u16string target = settleTarget(std::move(path));
        if (auto version = pieceVersion(target)) {
            downLoadInPieces(file, target, chunkSize, std::move(*version));
            return;
        }

        // Opened now, so an unwritable target fails before "Opening". An
        // earlier copy (a hidden one too, and one the answers chose to write
        // over) gives way only to a whole body: until then the new bytes go
        // beside it, and a download that does not complete leaves them in
        // the part a resume continues. So does a body with a checksum to meet.
        if (files::regularFileExists(target) || (checksum_ && besideUntilChecked(target))) {
            file = OutputFile::replacing(target);
            file.claimWhenWhole();
            file.keepPartAs(files::nativePath(files::partPath(target)));
            writeBody(file, target, chunkSize, 0, true, {}, [&] {
                recordOrigin(target);
                files::removeOwnFile(files::partPath(target)); // an older cut, now of no use
            });
            return;
        }
        file = OutputFile::rewrite(target);
        writeBody(file, target, chunkSize, 0, true, [&] {
            file.claim();
            recordOrigin(target);
        });
    });
}

bool DownLoad::dlResume()
{
    return runDownload([this](OutputFile& file, std::int32_t chunkSize) {
        Transfer& t = transfer();
        const std::u16string location = saveLocation_;
        resumeUnverified_ = kFalse;
        // A part kept beside an earlier copy is what a cut download left;
        // without one, the file itself is the part (a classic host's cut file).
        const std::u16string part = files::partPath(location);
        // (A hidden file's part is hidden too: ours all the same.)
        const bool fromPart = files::regularFileExists(part);
        const std::u16string& resumed = fromPart ? part : location;
        if (!fromPart && !files::visibleFileExists(location)) {
            // A validator left beside a part that was deleted belongs to nothing.
            files::removeBesideFile(location, kValidatorAttribute);
            raiseFailure(Failure::ResumeFileMissing, resumeMissingCause(location));
            return;
        }
        if (resumeSupported_.value == 0) {
            raiseFailure(Failure::ResumeUnsupported);
            return;
        }
        // A part with gaps is continued as its record says, or not at all.
        if (fromPart && resumePieces(file, location, part, chunkSize))
            return;
        const std::int64_t length = files::fileLength(resumed);
        const std::int64_t existing = anySize_.isTrue() ? length : addLong(length, 0);

        std::u16string request = u"Range: bytes=" + fromUtf8(std::to_string(existing)) + u"-\r\n";
        // With the validator of the first part, a server whose file changed
        // sends the whole new file instead of a range of it.
        std::optional<std::u16string> validator;
        if (auto v = files::getAttribute(resumed, kValidatorAttribute, files::Fallback::BesideFile);
            v && isHeaderValue(*v)) {
            validator = fromUtf8(*v);
            request += u"If-Range: " + *validator + u"\r\n";
        }
        // Nothing is opened before the reply: a request that Abandon drops
        // leaves the part as it was.
        const auto awaitReply = [&] {
            ReplyState reply = waitForReply();
            if (reply.awaited)
                throw ReplyAbandoned{};
            if (reply.failure)
                throw std::move(*reply.failure);
        };
        // A part without a validator cannot be bound to any reply: under
        // StrictResume the header request's reply, still unread, is the
        // whole file anew, and no range is asked for.
        const bool anewFromHeaders = strictResume_.isTrue() && !validator && replyUnread_;
        replyUnread_ = false; // this request drops the header request's reply
        if (!anewFromHeaders) {
            startRequest(u"GET", request);
            awaitReply();
        }
        // What a header request for another address said is no evidence.
        const Announced seen = announced_.url == url_ ? announced_ : Announced{};
        const auto replyNow = [&] { return ResumeReply{existing, seen.length, false, replyFacts(t)}; };
        ResumeReply reply = replyNow();
        // Another version than the part's, seen by the header request or by
        // this reply: a server that ignores If-Range sends a range of it.
        reply.changed =
            validator && (!sameVersion(*validator, seen.etag, seen.lastModified) || !sameVersion(*validator, t));
        // The part's own validator sent back by the server: only that shows
        // both to be one version.
        const bool bound = validator && !reply.changed && showsVersion(*validator, t);
        ResumeStep step = sortResumeReply(reply);
        if (strictResume_.isTrue() && !bound && step.action != ResumeStep::Action::Fail &&
            !(step.action == ResumeStep::Action::FetchAnew && !step.askAgain)) {
            step = {ResumeStep::Action::FetchAnew, true,
                    u"no validator shows the part to be of the server's version of the file"};
        }
        if (step.action == ResumeStep::Action::FetchAnew && step.askAgain) {
            startRequest(u"GET", u"");
            awaitReply();
            if (statusText(t) != u"200")
                throw TransferError(toUtf8(step.why + u"; fetched anew: " + statusCause(t.getHeader())));
            step = sortResumeReply(replyNow());
        }

        // Once whole, a part kept beside the file takes its place.
        const auto partInPlace = [&] {
            if (!fromPart)
                return;
            files::moveOver(part, location);
            files::removeBesideFile(part, kValidatorAttribute);
        };
        // The part is the file's first bytes, whether more come or none.
        if (checksum_ && (step.action == ResumeStep::Action::Append || step.action == ResumeStep::Action::Complete))
            checksum_->restart(resumed, existing, [this] { services().pumpMessages(0); });
        switch (step.action) {
        case ResumeStep::Action::Complete: complete(file, location, partInPlace); return; // nothing to write
        case ResumeStep::Action::Fail: throw TransferError(toUtf8(step.why));
        case ResumeStep::Action::Append:
            if (!bound)
                resumeUnverified_ = kTrue;
            file = OutputFile::openAt(resumed, existing);
            // A part that carried no validator gets this reply's, so that a
            // later resume of it can be checked.
            writeBody(
                file, location, chunkSize, existing, false,
                [&] {
                    if (!validator)
                        recordOrigin(resumed);
                },
                partInPlace);
            return;
        case ResumeStep::Action::FetchAnew:
            // Without a length or a framing that ends it, a body that breaks off would look whole.
            if (const BodyLength body = bodyLength(t, anySize_.isTrue()); !body.refused.empty())
                throw TransferError(toUtf8(body.refused));
            // The whole file anew, beside what is on disk until it is whole;
            // cut short, it becomes the part a later resume continues.
            file = OutputFile::replacing(location);
            file.claimWhenWhole();
            file.keepPartAs(files::nativePath(part));
            writeBody(file, location, chunkSize, 0, false, {}, [&] {
                recordOrigin(location);
                if (fromPart) {
                    files::removeOwnFile(part);
                    files::removeBesideFile(part, kValidatorAttribute);
                }
            });
            return;
        }
    });
}

} // namespace dl
