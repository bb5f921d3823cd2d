// The desktop's trash, in the layout the file managers share, written with
// POSIX calls: the information file is made first, exclusively, so two programs
// trashing the same name never share an entry; the file follows by a rename
// that replaces nothing.
#include "window/Trash.h"

#include "downloader/UserFolders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

namespace dl::window {

namespace fs = std::filesystem;

namespace {

// A file name holds at most this many bytes (NAME_MAX of the usual file systems).
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";

std::string reason(int err) { return std::strerror(err); }

// Renames without replacing: on a file system that lacks the flag, by a
// link and an unlink, which fail the same way when the name is taken.
int renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return errno;
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

// A folder of a trash: made for the user alone when missing; one that is
// there must be a folder of the user's, not a link to one.
std::string ownFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return folder.string() + ": " + reason(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return folder.string() + ": " + reason(errno);
    if (!S_ISDIR(st.st_mode))
        return folder.string() + " is not a folder";
    if (st.st_uid != ::geteuid())
        return folder.string() + " belongs to user " + std::to_string(st.st_uid);
    return {};
}

// A trash folder with its files/ and info/; empty, or why it cannot be used.
std::string trashFolder(const fs::path& trash)
{
    for (const fs::path& f : {trash, trash / "files", trash / "info"})
        if (std::string why = ownFolder(f); !why.empty())
            return why;
    return {};
}

// The device of `path`, or of the nearest folder above it that exists.
std::optional<::dev_t> deviceOf(fs::path path)
{
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return st.st_dev;
        if (!path.has_parent_path() || path.parent_path() == path)
            return std::nullopt;
        path = path.parent_path();
    }
}

// The highest folder above `folder` on the same device: the top of its file system.
fs::path topDirectory(fs::path folder, ::dev_t dev)
{
    for (;;) {
        const fs::path up = folder.parent_path();
        struct stat st {};
        if (up == folder || ::stat(up.c_str(), &st) != 0 || st.st_dev != dev)
            return folder;
        folder = up;
    }
}

struct Chosen {
    fs::path trash;
    fs::path top; // empty for the home trash, whose Path keys are absolute
};

// The trash for a file in `folder` on device `dev`, or why there is none.
std::optional<Chosen> chooseTrash(const fs::path& folder, ::dev_t dev, std::string& why)
{
    fs::path home;
    try {
        home = com::xdgBaseFolder("XDG_DATA_HOME", ".local/share") / "Trash";
    } catch (const std::exception&) {
    }
    if (!home.empty() && deviceOf(home) == dev) {
        std::error_code ec;
        fs::create_directories(home.parent_path(), ec);
        const std::string homeWhy = trashFolder(home);
        if (homeWhy.empty())
            return Chosen{home, {}};
        why = "no trash can be made (" + homeWhy + ")";
        return std::nullopt;
    }
    const fs::path top = topDirectory(folder, dev);
    const std::string uid = std::to_string(::geteuid());
    // An administrator's shared .Trash counts only with its sticky bit and as no link.
    struct stat st {};
    const fs::path shared = top / ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        trashFolder(shared / uid).empty())
        return Chosen{shared / uid, top};
    const fs::path own = top / (".Trash-" + uid);
    if (const std::string ownWhy = trashFolder(own); !ownWhy.empty()) {
        why = "no trash can be made on the file system of " + top.string() + " (" + ownWhy + ")";
        return std::nullopt;
    }
    return Chosen{own, top};
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string shortenedName(std::string_view name, std::size_t bytes)
{
    if (name.size() <= bytes)
        return std::string(name);
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut));
}

std::string trashInfoPath(std::string_view path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

TrashResult moveToTrash(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {std::nullopt, reason(errno)};
    std::error_code ec;
    // The information file names the file where it really is, links in its folder resolved.
    const fs::path folder = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    if (ec)
        return {std::nullopt, ec.message()};
    const fs::path original = folder / path.filename();
    std::string why;
    const std::optional<Chosen> chosen = chooseTrash(folder, st.st_dev, why);
    if (!chosen)
        return {std::nullopt, why};

    std::string recorded = original.string();
    if (!chosen->top.empty()) // a file system's own trash: relative to its top
        recorded = original.lexically_relative(chosen->top).string();
    const std::string info =
        "[Trash Info]\nPath=" + trashInfoPath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";

    const std::string name = path.filename().string();
    for (int n = 1; n <= 1000; ++n) {
        // Another file of that name in the trash: the next number. The
        // information file's name must fit too.
        const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
        const std::string entry = shortenedName(name, kNameMax - kInfoSuffix.size() - suffix.size()) + suffix;
        Trashed t{chosen->trash / "files" / entry, chosen->trash / "info" / (entry + std::string(kInfoSuffix))};
        const int fd = ::open(t.info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return {std::nullopt, t.info.string() + ": " + reason(errno)};
        const bool written = writeAll(fd, info);
        const int writeErr = errno;
        if (::close(fd) != 0 || !written) {
            ::unlink(t.info.c_str());
            return {std::nullopt, t.info.string() + ": " + reason(written ? errno : writeErr)};
        }
        const int err = renameNoReplace(path, t.file);
        if (err == 0)
            return {t, {}};
        ::unlink(t.info.c_str());
        if (err != EEXIST)
            return {std::nullopt, "cannot move it to " + t.file.parent_path().string() + ": " + reason(err)};
    }
    return {std::nullopt, "the trash holds too many files of that name"};
}

std::string restoreFromTrash(const Trashed& trashed, const fs::path& original)
{
    const int err = renameNoReplace(trashed.file, original);
    if (err == EEXIST)
        return "another file has taken its name";
    if (err == ENOENT && ::access(trashed.file.c_str(), F_OK) != 0)
        return "it is no longer in the trash";
    if (err != 0)
        return reason(err);
    ::unlink(trashed.info.c_str());
    return {};
}

} // namespace dl::window
