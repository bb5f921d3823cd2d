// A folder on a file system that keeps no user extended attributes (as ramfs,
// vfat and some network file systems): a ramfs mounted for as long as it lives
// where the process may mount one (root); elsewhere a plain folder while the
// file layer of this process acts as if its file system refused them.
#pragma once

#include "TempDir.h"

#include "platform/services/Attributes.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

namespace dl::test {

class NoUserAttributesDir {
public:
    NoUserAttributesDir()
    {
        if (::mount("ramfs", dir_.path().c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0)
            mounted_ = true;
        else
            files::refuseUserAttributes(true);
    }
    ~NoUserAttributesDir()
    {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        else
            files::refuseUserAttributes(false);
    }
    NoUserAttributesDir(const NoUserAttributesDir&) = delete;
    NoUserAttributesDir& operator=(const NoUserAttributesDir&) = delete;

    // A real file system without them: other processes see it too.
    bool mounted() const { return mounted_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    bool mounted_ = false;
};

} // namespace dl::test
