// Finding and loading libDownloaderQt.so beside this library.
#include "server/QtModule.h"

#include "platform/runtime/Text.h"
#include "platform/services/SystemServices.h"

#include <dlfcn.h>
#include <poll.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace dl {

namespace {

constexpr const char kModuleName[] = "libDownloaderQt.so";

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
        const std::string path = (self.parent_path() / kModuleName).string();
        // Never closed: Qt does not survive being unloaded.
        m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.handle) {
            const char* why = dlerror();
            m.error = why ? why : ("cannot load " + path);
        }
    });
    return m;
}

// Without a window system nobody can answer: the control refuses what would
// need an answer, and a box that is raised anyway takes its harmless choice.
class HeadlessServices final : public SystemServices {
public:
    bool canAsk() override { return false; }
    void pumpMessages(int maxWaitMs) override
    {
        if (maxWaitMs > 0)
            ::poll(nullptr, 0, maxWaitMs);
    }
    int messageBox(std::u16string_view text, std::u16string_view, int style) override
    {
        std::fprintf(stderr, "%s\n", toUtf8(text).c_str());
        return (style & box::kButtonMask) == box::kStyleYesNo ? box::kNo : box::kOk;
    }
    std::u16string inputBox(std::u16string_view, std::u16string_view, std::u16string_view) override
    {
        return {}; // Cancel
    }
};

} // namespace

void* qtModuleSymbol(const char* name)
{
    const Module& m = module();
    return m.handle ? dlsym(m.handle, name) : nullptr;
}

std::unique_ptr<PlatformServices> defaultServices()
{
    using CreateFn = PlatformServices* (*)();
    if (auto create = reinterpret_cast<CreateFn>(qtModuleSymbol("dl_qt_create_services"))) {
        if (PlatformServices* s = create())
            return std::unique_ptr<PlatformServices>(s);
    }
    static std::once_flag told;
    std::call_once(told, [] {
        const Module& m = module();
        std::fprintf(stderr,
                     "Downloader: no window system services (%s); questions to the user cannot be asked\n",
                     m.handle ? "the Qt module offers no dl_qt_create_services" : m.error.c_str());
    });
    return std::make_unique<HeadlessServices>();
}

} // namespace dl
