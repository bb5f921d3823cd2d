// DownLoad and DLResume over several connections: when a file is fetched in
// pieces, where they are written, and the record a cut download leaves.
#include "control/DownLoad.h"
#include "control/PieceDownload.h"
#include "control/ReplyChecks.h"
#include "downloader/Text.h"
#include "platform/runtime/AsciiHttp.h"
#include "platform/services/Attributes.h"
#include "platform/services/Files.h"
#include "platform/transfer/Transfer.h"

#include <sys/stat.h>

#include <cerrno>

namespace dl {

using namespace com;
using files::OutputFile;

std::optional<pieces::Version> DownLoad::pieceVersion(const std::u16string& target)
{
    if (connections_ <= 1 || !replyUnread_ || !transferFactory_ || !announced_.length)
        return std::nullopt;
    Transfer& t = transfer();
    if (!t.readsAlongside())
        return std::nullopt;
    // A pipe or a device takes its bytes in order only.
    struct stat st {};
    if (::stat(files::nativePath(target).c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return std::nullopt;
    return pieces::versionToSplit(t, *announced_.length);
}

void DownLoad::downLoadInPieces(OutputFile& file, const std::u16string& target, std::int32_t chunkSize,
                                pieces::Version v)
{
    const std::u16string part = files::partPath(target);
    pieceOrigin_ = transfer().effectiveUrl();
    // Beside the target whether or not an earlier copy is there: a file with
    // gaps never stands under its name, and one cut short is the part a
    // resume continues.
    file = OutputFile::replacing(target);
    file.claimWhenWhole();
    file.keepPartAs(files::nativePath(part));
    file.setLength(v.length);
    piecePart_ = part;
    piecePartInPlace_ = false;
    bytesWritten64_ = 0;
    raiseStatus(u"Opening " + target + u" For DATA Input.");
    inDL_ = kTrue;
    const pieces::Version version = v;
    if (pieceLoop(file, chunkSize, 0, true, std::move(v), {}, true) == LoopEnd::Completed)
        complete(file, target, [&] {
            recordVersion(target, version);
            // An older cut of this file, now of no use.
            files::removeOwnFile(part);
            pieces::removeRecord(part);
            files::removeBesideFile(part, kValidatorAttribute);
        });
}

bool DownLoad::resumePieces(OutputFile& file, const std::u16string& location, const std::u16string& part,
                            std::int32_t chunkSize)
{
    const pieces::RecordFound found = pieces::readRecord(part);
    if (!found.present)
        return false;
    // What a header request for another address said is no evidence.
    const Announced seen = announced_.url == url_ ? announced_ : Announced{};
    const auto usable = [&](const pieces::Record& r) {
        if (files::fileLength(part) != r.version.length || (seen.length && *seen.length != r.version.length))
            return false;
        if (seen.length && !sameVersion(r.version.validator, seen.etag, seen.lastModified))
            return false; // the server has another version now
        const auto onPart = files::getAttribute(part, kValidatorAttribute, files::Fallback::BesideFile);
        return !onPart || fromUtf8(*onPart) == r.version.validator;
    };
    if (!found.ofThisPart || !usable(*found.record)) {
        // Taken whole, the part would bring its gaps along (a copy of it has
        // them too): it keeps only what the record proves from its first
        // byte, and goes on as a part without pieces.
        const std::int64_t prefix = found.record ? pieces::Proven(found.record->proven).prefix() : 0;
        if (files::fileLength(part) > prefix) {
            OutputFile cut = OutputFile::openAt(part, 0);
            cut.setLength(prefix);
            cut.close();
        }
        pieces::removeRecord(part);
        return false;
    }
    const pieces::Record record = *found.record;
    file = OutputFile::openAt(part, 0);
    piecePart_ = part;
    piecePartInPlace_ = true;
    pieceOrigin_.clear();
    pieces::Proven proven(record.proven);
    const std::int64_t existing = proven.total();
    bytesWritten64_ = existing;
    raiseStatus(u"Opening " + location + u" For DATA Input.");
    inDL_ = kTrue;
    if (pieceLoop(file, chunkSize, existing, false, record.version, std::move(proven), false) == LoopEnd::Completed)
        complete(file, location, [&] {
            files::moveOver(part, location);
            pieces::removeRecord(part);
            files::removeBesideFile(part, kValidatorAttribute);
            recordVersion(location, record.version);
        });
    return true;
}

void DownLoad::closeCutPieces(OutputFile& file)
{
    pieces_->stop(); // every connection, at once
    const pieces::Record record{pieces_->version(), pieces_->proven().ranges()};
    bool recorded = false;
    if (file.isOpen() && !record.proven.empty()) {
        try {
            // The bytes first, then the record that says they are there.
            file.sync();
            recorded = pieces::writeRecord(piecePart_, file.writtenPath(), record);
            // Without its record the part would be taken whole, gaps and
            // all: then it keeps only its proven first bytes.
            if (!recorded)
                file.setLength(pieces_->proven().prefix());
        } catch (const files::FileError&) {
        }
    }
    file.close();
    const bool kept = piecePartInPlace_ ? files::regularFileExists(piecePart_) : !file.keptPart().empty();
    if (recorded && !pieces::readRecord(piecePart_).ofThisPart)
        pieces::removeRecord(piecePart_); // of bytes that were not kept
    if (kept) {
        try {
            recordVersion(piecePart_, record.version);
        } catch (const std::exception&) {
            // Best effort, as for any part: without its validator it is checked by its record.
        }
    }
}

void DownLoad::recordVersion(std::u16string_view path, const pieces::Version& v)
{
    // As recordOrigin: the address without the user name and password.
    files::setAttribute(path, kOriginUrlAttribute, toUtf8(withoutUserInfo(pieceOrigin_.empty() ? url_ : pieceOrigin_)));
    files::setAttribute(path, kValidatorAttribute, toUtf8(v.validator), files::Fallback::BesideFile);
}

} // namespace dl
