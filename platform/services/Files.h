// The file operations the control needs: an existence test that sees only
// visible regular files, deletion, length, buffered writing at a position, and
// extended attributes that record where a file came from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dl::files {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws FileError for a path no file can have (empty, a NUL, a lone surrogate).
std::string nativePath(std::u16string_view path);

// True for a regular file whose name does not start with "."; folders and
// hidden files count as absent.
bool visibleFileExists(std::u16string_view path);
void removeFile(std::u16string_view path);
std::int64_t fileLength(std::u16string_view path);

// Writes through a buffer of its own, so small chunks cost no system call each.
class OutputFile {
public:
    static constexpr std::size_t kBufferBytes = 256 * 1024;

    OutputFile() = default;
    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&& o) noexcept;
    ~OutputFile(); // closes, dropping errors: call close() to see them

    // Creates the file or cuts an existing one to zero length.
    static OutputFile create(std::u16string_view path);
    // Opens an existing file without cutting it; writing starts at `offset`.
    static OutputFile openAt(std::u16string_view path, std::int64_t offset);

    bool isOpen() const { return fd_ >= 0; }
    void write(std::span<const std::uint8_t> bytes);
    // Flushes and closes; throws FileError when the bytes did not reach the file.
    void close();

private:
    void flush();
    void writeAll(std::span<const std::uint8_t> bytes);
    int fd_ = -1;
    std::string path_;
    std::vector<std::uint8_t> buffer_;
};

// Extended attributes; a file system without them makes set return false and
// get return nullopt.
bool setAttribute(std::u16string_view path, const char* name, std::string_view value);
std::optional<std::string> getAttribute(std::u16string_view path, const char* name);
void removeAttribute(std::u16string_view path, const char* name);

} // namespace dl::files
