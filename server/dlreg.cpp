// dlreg: registers (or with -u unregisters) a component library in the
// per-user component registry.
#include "platform/runtime/Component.h"
#include "platform/runtime/Registry.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

using namespace dl::com;

// Loads the named library into this process and calls its own entry point to add or remove its
// registry records, so the library decides what is written. The last argument that is not an
// option is taken as the library. Wrong usage ends with status 2; a failed load, lookup or call
// ends with 1.
int main(int argc, char** argv)
{
    bool unregister = false;
    const char* lib = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-u"))
            unregister = true;
        else if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::printf("usage: dlreg [-u] LIBRARY\n  registers LIBRARY in %s; -u unregisters it\n",
                        registryPath().c_str());
            return 0;
        } else
            lib = argv[i];
    }
    if (!lib) {
        std::fprintf(stderr, "usage: dlreg [-u] LIBRARY\n");
        return 2;
    }
    std::error_code ec;
    // dlopen searches the system's library folders for a name without a slash. An absolute path
    // makes a bare libDownloader.so mean the one in the current folder.
    const std::string path = std::filesystem::absolute(lib, ec).string();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "dlreg: cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    // Both entry points are exported with C linkage, so dlsym finds them by these plain names.
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<HResult (*)()>(dlsym(h, entry));
    if (!fn) {
        std::fprintf(stderr, "dlreg: %s has no %s\n", path.c_str(), entry);
        return 1;
    }
    const HResult r = fn();
    if (!hr::succeeded(r)) {
        std::fprintf(stderr, "dlreg: %s failed (0x%08X) for %s\n", entry, static_cast<unsigned>(r), path.c_str());
        return 1;
    }
    std::printf("%s %s in %s\n", unregister ? "unregistered" : "registered", path.c_str(), registryPath().c_str());
    return 0;
}
