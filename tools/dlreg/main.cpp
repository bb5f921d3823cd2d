// dlreg: registers (or with -u unregisters) a component library in the
// per-user component registry, or with --system in the system-wide one.
#include "downloader/Component.h"
#include "downloader/Registry.h"
#include "platform/services/StandardDescriptors.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace dl::com;

namespace {

const char kUsage[] = "Usage: dlreg [-u] [--system] LIBRARY\n"
                      "Registers the component library LIBRARY for this user, so hosts such as dlcli\n"
                      "can create its classes by name.\n"
                      "\n"
                      "  -u, --unregister  remove the library's records instead (when the library\n"
                      "                    is gone, the entries that name it)\n"
                      "      --system      use the system-wide registry (the first folder of\n"
                      "                    $XDG_CONFIG_DIRS, default /etc/xdg), read after every\n"
                      "                    user's own\n"
                      "  -h, --help        show this text\n"
                      "\n"
                      "The per-user registry is $XDG_CONFIG_HOME/dl-components/registry.ini (else\n"
                      "~/.config/...); DL_REGISTRY_FILE names another file.\n";

int usageError(const std::string& what)
{
    std::fprintf(stderr, "dlreg: %s\nTry 'dlreg --help' for more information.\n", what.c_str());
    return 2;
}

bool libraryIsGone(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A library that is gone cannot say which records are its own: what names
// it goes instead, so that the undo command scripts/run printed still works
// once the build was moved or deleted.
int dropEntriesNaming(const std::string& path, const std::filesystem::path& target)
{
    // The registry holds the path as the library saw it, with the links
    // resolved; the user may give it as a shell spelt it.
    std::vector<std::string> spellings{std::filesystem::path(path).lexically_normal().string()};
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec && resolved.string() != spellings.front())
        spellings.push_back(resolved.string());
    std::vector<std::string> dropped;
    try {
        Registry trial = Registry::load(target);
        bool named = false;
        for (const std::string& s : spellings)
            named = !trial.dropServer(s).empty() || named;
        if (!named) { // nothing to write, nor a file to make
            std::printf("nothing to unregister: %s is gone, and no entry in %s names it\n", path.c_str(),
                        target.c_str());
            return 0;
        }
        Registry::update(target, [&](Registry& reg) {
            for (const std::string& s : spellings)
                for (std::string& d : reg.dropServer(s))
                    dropped.push_back(std::move(d));
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlreg: %s\n", e.what());
        return 1;
    }
    std::string list;
    for (const std::string& d : dropped)
        list += (list.empty() ? "" : ", ") + d;
    std::printf("unregistered %s in %s: the library is gone, so the entries naming it were dropped (%s)\n",
                path.c_str(), target.c_str(), list.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    dl::services::fillClosedStandardDescriptors();
    bool unregister = false, system = false;
    const char* lib = nullptr;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnd && (a == "-u" || a == "--unregister"))
            unregister = true;
        else if (!optionsEnd && a == "--system")
            system = true;
        else if (!optionsEnd && (a == "-h" || a == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!optionsEnd && a == "--")
            optionsEnd = true;
        else if (!optionsEnd && a.size() > 1 && a[0] == '-')
            return usageError("unknown option '" + a + "'");
        else if (lib)
            return usageError("one LIBRARY at a time");
        else
            lib = argv[i];
    }
    if (!lib)
        return usageError("no LIBRARY given");

    if (system) {
        ::unsetenv("DL_REGISTRY_FILE");
        const auto paths = systemRegistryPaths();
        if (paths.empty()) {
            std::fprintf(stderr, "dlreg: $XDG_CONFIG_DIRS names no absolute folder\n");
            return 1;
        }
        // The library writes where DL_REGISTRY_FILE points.
        ::setenv("DL_REGISTRY_FILE", paths.front().c_str(), 1);
    }
    std::filesystem::path target;
    // A broken file would fail the library's update, and one that others can
    // write would be refused by every host: say where and why.
    try {
        target = registryPath();
        checkRegistryOwner(target);
        Registry::load(target);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlreg: %s\n", e.what());
        return 1;
    }

    std::error_code ec;
    const std::string path = std::filesystem::absolute(lib, ec).string();
    if (unregister && libraryIsGone(path))
        return dropEntriesNaming(path, target);
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "dlreg: cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<HResult (*)()>(dlsym(h, entry));
    if (!fn) {
        std::fprintf(stderr, "dlreg: %s has no %s\n", path.c_str(), entry);
        return 1;
    }
    const HResult r = fn();
    if (!hr::succeeded(r)) {
        // The library returns a bare code; find the cause where it lies.
        std::string cause = "cannot update " + target.string();
        try {
            Registry::load(target);
            if (::access(target.parent_path().c_str(), W_OK) != 0)
                cause += ": " + std::string(std::strerror(errno));
        } catch (const std::exception& e) {
            cause = e.what();
        }
        std::fprintf(stderr, "dlreg: %s failed for %s: %s\n", entry, path.c_str(), cause.c_str());
        return 1;
    }
    std::printf("%s %s in %s\n", unregister ? "unregistered" : "registered", path.c_str(), target.c_str());
    return 0;
}
