// The file operations the control needs: an existence test that sees only
// visible regular files, deletion, length, and buffered writing at a position.
// Where a file came from is kept in Attributes.h.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace dl::files {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws FileError for a path no file can have (empty, a NUL, a lone surrogate).
std::string nativePath(std::u16string_view path);

// A regular file opened by a name that others may have created, or why not.
struct RegularFile {
    int fd = -1; // the caller closes it
    int error = 0; // the open's errno when fd < 0; ENOENT: nothing is there
    ::mode_t found = 0; // S_IFIFO, S_IFDIR, S_IFLNK...: what is there instead
    bool missing() const { return fd < 0 && error == ENOENT; }
};

// Opens `path` as only a regular file: it waits on no FIFO or device (opened
// with O_NONBLOCK, cleared once the file is known to be regular) and, with
// O_NOFOLLOW in `flags`, follows no link. O_CLOEXEC and O_NOCTTY are added.
RegularFile openRegular(const std::string& path, int flags, ::mode_t mode = 0666);
// "Not a regular file (a FIFO): /tmp/x", "Permission denied: /tmp/x".
std::string openProblem(const RegularFile& f, const std::string& path);

// A name in the folder of `path` that the existence test does not see, new
// for each call: a file is written whole under it, then renamed into place.
std::string hiddenSibling(const std::string& path);

// Every byte of `bytes` to `fd`, through interrupted calls: false when a
// write fails or takes nothing. Only write(2): safe in a signal handler.
bool writeAll(int fd, std::string_view bytes) noexcept;

// Whether a link, a FIFO or a validator file that `owner` made may be
// followed, written or read by user `self`: the user's own and root's only,
// as the kernel's protected_symlinks and protected_fifos rules say for sticky
// folders. A regular file is held to it in a folder others can write.
bool trustedOwner(::uid_t owner, ::uid_t self);

// True for a regular file whose name does not start with "."; folders and
// hidden files count as absent.
bool visibleFileExists(std::u16string_view path);
void removeFile(std::u16string_view path);
// Throws FileError, as OutputFile::openAt would, for a file that may not be continued.
std::int64_t fileLength(std::u16string_view path);
// A regular file at `path`, hidden or not: an earlier copy that a download
// must not destroy before its new body is whole.
bool regularFileExists(std::u16string_view path);

// Where a download that would replace an earlier copy keeps what arrived
// when it does not complete, for a resume to continue: "NAME.part".
std::u16string partPath(std::u16string_view path);
std::string partPath(const std::string& path);
// Renames `from` over `to` in one step; throws FileError.
void moveOver(std::u16string_view from, std::u16string_view to);
// Removes `path` when it is a regular file of the user's own; false when
// nothing was removed.
bool removeOwnFile(std::u16string_view path);

// Writes through a buffer of its own, so small chunks cost no system call each.
class OutputFile {
public:
    // Pieces are gathered into writes of at least this size: fewer, larger
    // writes cost the file system less than the copy into the buffer.
    static constexpr std::size_t kBufferBytes = 256 * 1024;
    // A piece this large goes to the file as it is, behind what is buffered
    // and in the same system call; so does any piece that fills the buffer.
    static constexpr std::size_t kDirectBytes = kBufferBytes;

    OutputFile() = default;
    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&& o) noexcept;
    ~OutputFile(); // closes, dropping errors: call close() to see them

    // Each way of opening follows the user's own links and root's, not
    // another user's, writes no FIFO of another user, and neither writes nor
    // continues another user's regular file in a folder others can write
    // (group- or world-writable, or another user's): those throw FileError.

    // Creates the file or cuts an existing one to zero length.
    static OutputFile create(std::u16string_view path);
    // Opens an existing file without cutting it; writing starts at `offset`.
    static OutputFile openAt(std::u16string_view path, std::int64_t offset);
    // Opens the file for writing from its first byte; its old bytes stay until
    // claim() cuts them. When nothing is at the path (or at the end of its
    // links), it is made as replacing() makes it, so no empty file appears
    // before the first bytes.
    static OutputFile rewrite(std::u16string_view path);
    // A new file that takes the place of `path` at claim(); until then the old
    // file stays as it is. It is made beside the old one, under a hidden name,
    // and removed again when closed unclaimed. Hidden files of processes that
    // ended without removing theirs go at the same time. Through links, the
    // file they lead to is the old one, and the links stay.
    static OutputFile replacing(std::u16string_view path);

    bool isOpen() const { return fd_ >= 0; }
    // Puts the new content in place of the old: cuts a rewritten file, moves a
    // replacing one over its target. Meant for when the first new bytes are in
    // hand; write() claims first. Does nothing for other files.
    void claim();
    // For a body whose end only its framing tells: a replacing file takes the
    // old one's place at closeInPlace(), once the body is known whole, not at
    // the first write; a close() before that leaves the old file as it was.
    void claimWhenWhole() { claimWhenWhole_ = pending_ == Pending::Replace; }
    // With claimWhenWhole: a close() before the body is whole keeps what was
    // written under `partPath` (renamed over what is there) instead of
    // dropping it, so a resume can continue it. Nothing is kept when no byte
    // was written.
    void keepPartAs(std::string partPath) { partPath_ = std::move(partPath); }
    // The path of the part that close() kept; empty when it kept none.
    const std::string& keptPart() const { return keptPart_; }
    void write(std::span<const std::uint8_t> bytes);
    // For a file written in pieces: `bytes` at `offset`, past whatever write()
    // buffered (flushed first), in one go; claims as write() does.
    void writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes);
    // Cuts or extends the file to `length` bytes (a gap reads as zeros).
    void setLength(std::int64_t length);
    // What was written reaches the disk before anything written after this
    // (a record that says what the file holds).
    void sync();
    // Where the bytes go now: the hidden new file until it takes its place.
    const std::string& writtenPath() const { return pending_ == Pending::Replace ? tempPath_ : path_; }
    // Flushes and closes; throws FileError when the bytes did not reach the file.
    void close();
    // The same, and throws FileError, after closing, when the path no longer
    // names the file written (moved, deleted or replaced meanwhile).
    void closeInPlace();

private:
    enum class Pending { None, Cut, Replace };

    void flush();
    void writeAll(std::span<const std::uint8_t> bytes);
    // The buffer and then `bytes`, in one system call where the file takes both.
    void writeBehindBuffer(std::span<const std::uint8_t> bytes);
    void dropUnclaimed() noexcept;
    void closeFile(bool inPlace);
    int fd_ = -1;
    std::string path_;
    std::vector<std::uint8_t> buffer_;
    Pending pending_ = Pending::None;
    std::string tempPath_; // the hidden new file while it replaces nothing yet
    std::string target_; // the name it takes: the path, or where the path's links lead
    bool claimWhenWhole_ = false;
    std::string partPath_, keptPart_;
    bool wroteAny_ = false;
};

} // namespace dl::files
