// Linked into every test program: before main, the process gets a HOME, XDG
// folders and a TMPDIR of its own, removed at exit, so no run reads what an
// earlier one (or the user's own programs) wrote, and none leaves files in the
// real home folder. Child processes inherit them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace {

class OwnUserFolders {
public:
    OwnUserFolders()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/dl-test-home-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        root_ = pattern;
        // Readable by others: nginx's and the tests' own files live under it.
        ::chmod(root_.c_str(), 0755);
        const auto make = [this](const char* var, const char* sub, std::filesystem::perms perms) {
            const std::filesystem::path p = root_ / sub;
            std::filesystem::create_directories(p);
            std::filesystem::permissions(p, perms);
            ::setenv(var, p.c_str(), 1);
        };
        using P = std::filesystem::perms;
        const P open = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
        make("HOME", "home", open);
        make("XDG_CONFIG_HOME", "home/.config", open);
        make("XDG_DATA_HOME", "home/.local/share", open);
        make("XDG_STATE_HOME", "home/.local/state", open);
        make("XDG_CACHE_HOME", "home/.cache", open);
        make("XDG_CONFIG_DIRS", "etc-xdg", open);
        make("XDG_RUNTIME_DIR", "runtime", P::owner_all);
        make("TMPDIR", "tmp", P::all | P::sticky_bit);
    }
    ~OwnUserFolders()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::filesystem::path root_;
};

const OwnUserFolders ownUserFolders;

} // namespace
