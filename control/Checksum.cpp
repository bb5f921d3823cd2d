// The file's checksum on OpenSSL's EVP digests.
#include "control/Checksum.h"

#include "control/RequestSettings.h"
#include "downloader/Identifiers.h"
#include "downloader/RequestFields.h"
#include "downloader/Text.h"
#include "platform/services/Files.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace dl {

// Owns both OpenSSL objects. The free functions accept null, so a digest that was only half made
// is released correctly too.
struct FileChecksum::Digest {
    EVP_MD* md = nullptr;
    EVP_MD_CTX* context = nullptr;
    ~Digest()
    {
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    }
};

namespace {

[[noreturn]] void refuse(const std::string& why) { throw KindedError(why, ids::error_kind::kOther); }

// Writes lower case, high half of each byte first: 0x3F becomes "3f". mismatch() compares texts
// exactly, so the expected digest has to be in the same form.
std::string hexOf(const unsigned char* bytes, unsigned size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xF];
    }
    return hex;
}

} // namespace

FileChecksum::FileChecksum(std::unique_ptr<Digest> digest, std::string expectedHex)
    : digest_(std::move(digest)), expectedHex_(std::move(expectedHex))
{}

// Defined here because unique_ptr needs the complete Digest to delete it, and the header only
// declares it.
FileChecksum::~FileChecksum() = default;

std::unique_ptr<FileChecksum> FileChecksum::fromProperty(std::u16string_view text)
{
    if (text.empty())
        return nullptr;
    const std::string utf8 = toUtf8(text);
    fields::ParsedChecksum parsed = fields::parseChecksum(utf8);
    if (!parsed.expected) {
        // Keeps the message short and on one line: a text of 250 bytes is shown as its first 200
        // and "...", and control characters such as a newline become '?'.
        std::string shownText = utf8.size() > 200 ? utf8.substr(0, 200) + "..." : utf8;
        for (char& c : shownText)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
                c = '?';
        refuse("Checksum \"" + shownText + "\" " + parsed.problem);
    }
    auto digest = std::make_unique<Digest>();
    const std::string name(parsed.expected->algorithm->digestName);
    // Null when no loaded provider has the algorithm. Digest already owns whatever was obtained,
    // so the refusal below leaks nothing.
    digest->md = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
    digest->context = EVP_MD_CTX_new();
    if (!digest->md || !digest->context)
        refuse("Checksum: the cryptography library offers no " + std::string(parsed.expected->algorithm->name));
    std::unique_ptr<FileChecksum> checksum(new FileChecksum(std::move(digest), std::move(parsed.expected->hex)));
    // The context must be initialised before the first add(), so the caller gets a digest that is
    // ready for a body.
    checksum->restart();
    return checksum;
}

void FileChecksum::restart(std::u16string_view path, std::int64_t length, const std::function<void()>& between)
{
    // Initialising a used context drops what it had hashed, which lets one object serve several
    // attempts.
    if (EVP_DigestInit_ex(digest_->context, digest_->md, nullptr) != 1)
        refuse("Checksum: the digest could not be started");
    // Set before the early return, so a body of its own also clears the path left by an earlier
    // resume. refuseMismatch() decides by it whether to move the file.
    startedOver_ = path;
    if (path.empty() || length <= 0)
        return;
    const std::string native = files::nativePath(path);
    const files::RegularFile f = files::openRegular(native, O_RDONLY);
    if (f.fd < 0)
        throw files::FileError(files::openProblem(f, native));
    // Closes the descriptor on every way out, also when a read fails or `between` throws.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{f.fd};
    std::vector<std::uint8_t> block(256 * 1024);
    std::int64_t left = length;
    // Reads no further than `length`, even if the file is longer. With full reads, 600 KiB comes
    // as 256, 256 and 88 KiB, and `between` runs twice, as it is left out after the last piece.
    while (left > 0) {
        const ssize_t n =
            ::read(f.fd, block.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 256 * 1024)));
        if (n < 0 && errno == EINTR)
            continue;
        // A count of 0 is the end of the file before `length` bytes were read. It sets no errno,
        // hence the text of its own.
        if (n <= 0) {
            const int err = n < 0 ? errno : 0;
            throw files::FileError((err ? std::string(std::strerror(err)) : std::string("Shorter than it was")) + ": " +
                                   native);
        }
        add({block.data(), static_cast<std::size_t>(n)});
        left -= n;
        if (between && left > 0)
            between();
    }
}

void FileChecksum::add(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty())
        EVP_DigestUpdate(digest_->context, bytes.data(), bytes.size());
}

std::string FileChecksum::mismatch()
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(digest_->context, value, &size) != 1)
        refuse("Checksum: the digest could not be finished");
    const std::string got = hexOf(value, size);
    return got == expectedHex_ ? std::string() : "checksum mismatch: expected " + expectedHex_ + ", got " + got;
}

// lstat() does not follow links, so a symbolic link counts as something there even when it points
// nowhere. A failure other than ENOENT also gives false, as it does not prove the name is free.
bool besideUntilChecked(std::u16string_view target)
{
    struct stat st {};
    return ::lstat(files::nativePath(target).c_str(), &st) != 0 && errno == ENOENT;
}

void refuseMismatch(FileChecksum* checksum, files::OutputFile& file, std::u16string_view path)
{
    if (!checksum)
        return;
    const std::string why = checksum->mismatch();
    if (why.empty())
        return;
    // Closed before the move below, so the file is no longer open for writing when its name
    // changes.
    file.close();
    // Only a regular file of the user's own is moved; the part may not be
    // there yet, since the name itself was the part.
    if (checksum->startedOver() == path) {
        const std::string native = files::nativePath(path);
        struct stat st {};
        // A symbolic link is no regular file to lstat(), so neither a link nor a device is ever
        // renamed here.
        if (::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            try {
                files::moveOver(path, files::partPath(path));
            } catch (const files::FileError&) {
                // Something that is no file of ours is at the part's name: the
                // cause still says why the file is not the one asked for.
            }
        }
    }
    // Thrown whether or not the move succeeded, so the host hears of the mismatch and not of a
    // failed rename.
    refuse(why);
}

} // namespace dl
