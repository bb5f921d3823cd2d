// The earlier file of a download's name, and the cut file of a download
// that did not complete.
#include "window/EarlierCopy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dl::window {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPart = ".part";
constexpr std::size_t kNameMax = 255;

} // namespace

fs::path partName(const fs::path& target)
{
    const std::string name = target.filename().string();
    return target.parent_path() / (shortenedName(name, kNameMax - kPart.size()) + std::string(kPart));
}

EarlierCopy::EarlierCopy(fs::path target) : target_(std::move(target)) {}

std::optional<EarlierCopy::Identity> EarlierCopy::identityOf(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

std::string EarlierCopy::name() const { return target_.filename().string(); }

std::string EarlierCopy::setAside()
{
    // A name that is no file (empty, ".", a folder) is the control's to refuse.
    if (target_.filename().empty())
        return {};
    armed_ = true;
    earlier_ = identityOf(target_);
    if (!earlier_)
        return {};
    TrashResult r = moveToTrash(target_);
    if (r.trashed) {
        inTrash_ = std::move(r.trashed);
        return "The earlier " + name() + " was moved to the trash.";
    }
    return "The earlier " + name() + " could not be moved to the trash (" + r.why + "): the download replaces it.";
}

std::string EarlierCopy::putBack()
{
    // Without setAside no download was started on the target: whatever is there is not its.
    if (!armed_)
        return {};
    std::string note;
    const auto say = [&note](const std::string& s) { note += (note.empty() ? "" : " ") + s; };
    const std::optional<Identity> now = identityOf(target_);
    bool nameFree = !now;
    if (now && now == earlier_) {
        // Not trashed, and the control kept it: the download never took its place.
        say("The earlier " + name() + " is unchanged.");
    } else if (now) {
        // What the download left there is all that arrived, not the file.
        const fs::path part = partName(target_);
        struct stat st {};
        std::string why;
        if (::lstat(part.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            why = "something that is not a file has that name";
        else if (std::rename(target_.c_str(), part.c_str()) != 0)
            why = std::strerror(errno);
        if (why.empty()) {
            say("What arrived is kept as " + part.filename().string() + ".");
            nameFree = true;
            if (earlier_ && !inTrash_)
                say("The earlier " + name() + " was replaced.");
        } else {
            say("What arrived stays as " + name() + ", cut short: it could not be renamed " + part.filename().string() +
                " (" + why + ").");
        }
    }
    if (inTrash_) {
        const std::string inTrash = inTrash_->file.string();
        if (!nameFree) {
            say("The earlier " + name() + " stays in the trash as " + inTrash + ".");
        } else if (const std::string why = restoreFromTrash(*inTrash_, target_); why.empty()) {
            say("The earlier " + name() + " is back in place.");
            inTrash_.reset();
        } else {
            say("The earlier " + name() + " stays in the trash as " + inTrash + ": it could not be put back (" + why +
                ").");
        }
    }
    return note;
}

} // namespace dl::window
