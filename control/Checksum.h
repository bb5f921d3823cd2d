// The checksum a host asks the whole file to have (Checksum of
// Identifiers.h): a digest of OpenSSL's, fed the body as it is written, after
// the part a resume continues.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dl {

namespace files {
class OutputFile;
}

class FileChecksum {
public:
    // Nothing when `text` is empty; throws KindedError (kind Other) naming
    // the property for a text that is no checksum.
    static std::unique_ptr<FileChecksum> fromProperty(std::u16string_view text);
    ~FileChecksum();
    FileChecksum(const FileChecksum&) = delete;
    FileChecksum& operator=(const FileChecksum&) = delete;

    // Starts again over the first `length` bytes of the file at `path`,
    // the part a body continues (none: a body of its own), running `between`
    // after each piece read, so a host's window keeps drawing through a
    // large part. Throws files::FileError when they cannot all be read.
    void restart(std::u16string_view path = {}, std::int64_t length = 0, const std::function<void()>& between = {});
    void add(std::span<const std::uint8_t> bytes);
    // Empty when the bytes so far have the digest asked for; else the cause,
    // "checksum mismatch: expected X, got Y". Ends the digest: restart() before more.
    std::string mismatch();
    // The file the digest started over; empty for a body of its own.
    const std::u16string& startedOver() const { return startedOver_; }

private:
    struct Digest;
    FileChecksum(std::unique_ptr<Digest> digest, std::string expectedHex);

    std::unique_ptr<Digest> digest_;
    std::string expectedHex_;
    std::u16string startedOver_;
};

// A body with a checksum to meet is written beside its target until it is
// whole and checked, as it is beside an earlier copy: true where nothing is
// at `target` yet. A device or a pipe there takes the bytes as they come.
bool besideUntilChecked(std::u16string_view target);

// Once the body is whole, before `file` takes its place at `path`: throws
// KindedError (kind Other) with the mismatch as its cause where `checksum`
// (null: none asked for) does not match, after closing `file`, which keeps
// the bytes in its part, and moving a file that a resume continued under its
// own name to NAME.part, so that no name holds a file that failed its check.
void refuseMismatch(FileChecksum* checksum, files::OutputFile& file, std::u16string_view path);

} // namespace dl
