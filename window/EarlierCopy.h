// A file that already has the download's name: the window moves it to the
// user's trash before the download, so it is not lost to the new one, and
// puts it back when the download does not complete; what arrived of a cut
// download is renamed NAME.part, so it never looks like the whole file.
#pragma once

#include "window/Trash.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dl::window {

// NAME.part in NAME's folder; a name too long for that is shortened, at a
// character, until NAME.part fits a file name's 255 bytes.
std::filesystem::path partName(const std::filesystem::path& target);

class EarlierCopy {
public:
    // `target` is the path the control writes.
    explicit EarlierCopy(std::filesystem::path target);

    // Before the download: a regular file at the target goes to the trash
    // (Trash.h). Where that cannot be done the file stays for the control,
    // which replaces it as it always has. Returns the note for the status
    // line, empty when no file was there.
    std::string setAside();

    // After a download that did not complete (cancelled, failed, the window
    // closed): a file the download left at the target becomes NAME.part
    // (replacing an older one), and the earlier file comes back from the
    // trash. Returns the note for the status line, empty when there is
    // nothing to say. Does nothing without setAside before. After a
    // completed download nothing is to be done: the earlier file stays in
    // the trash.
    std::string putBack();

    // Where the earlier file is in the trash, while it is there.
    const std::optional<Trashed>& inTrash() const { return inTrash_; }

private:
    struct Identity {
        ::dev_t dev = 0;
        ::ino_t ino = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identityOf(const std::filesystem::path& path);
    std::string name() const;

    std::filesystem::path target_;
    bool armed_ = false; // setAside ran: the download may leave a file at the target
    std::optional<Identity> earlier_; // the file found at the target
    std::optional<Trashed> inTrash_;
};

} // namespace dl::window
