// Finding and loading libDownloaderQt.so beside this library.
#include "server/QtLoader.h"

#include "server/QtModule.h"

#include "platform/services/ConsoleServices.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace dl {

namespace {

struct Module {
    void* handle = nullptr;
    std::string error;
};

const Module& module()
{
    static Module m;
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&qtModuleSymbol), &info) || !info.dli_fname) {
            m.error = "cannot find the folder of the Downloader library";
            return;
        }
        std::error_code ec;
        std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
        if (ec)
            self = info.dli_fname;
        const std::string path = (self.parent_path() / qt_module::kFileName).string();
        // Never closed: Qt does not survive being unloaded.
        m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.handle) {
            const char* why = dlerror();
            m.error = why ? why : ("cannot load " + path);
        }
    });
    return m;
}

// A process runs a Qt application only when Qt Widgets is in it already;
// RTLD_NOLOAD finds it without loading it.
bool qtWidgetsLoaded()
{
    void* widgets = dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!widgets)
        return false;
    dlclose(widgets); // the reference RTLD_NOLOAD took
    return true;
}

} // namespace

void* qtModuleSymbol(const char* name)
{
    const Module& m = module();
    return m.handle ? dlsym(m.handle, name) : nullptr;
}

std::unique_ptr<PlatformServices> defaultServices()
{
    // A console host must not pay for a GUI toolkit it never shows.
    if (qtWidgetsLoaded()) {
        if (auto create = reinterpret_cast<qt_module::CreateServices>(qtModuleSymbol(qt_module::kCreateServices))) {
            if (PlatformServices* s = create())
                return std::unique_ptr<PlatformServices>(s);
        }
        static std::once_flag told;
        std::call_once(told, [] {
            const Module& m = module();
            std::fprintf(stderr, "Downloader: no window system services (%s); questions go to the terminal\n",
                         m.handle ? "the Qt module offers no dl_qt_create_services" : m.error.c_str());
        });
    }
    return std::make_unique<ConsoleServices>(stdin, stderr);
}

} // namespace dl
