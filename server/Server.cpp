// The in-process server entry points of the Downloader library.
#include "control/DownLoad.h"
#include "platform/transfer/CurlTransfer.h"
#include "platform/runtime/ClassFactory.h"
#include "server/QtLoader.h"
#include "server/QtModule.h"
#include "server/Registration.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#define DL_EXPORT extern "C" __attribute__((visibility("default")))

using namespace dl;
using namespace dl::com;

namespace {

std::atomic<int> g_serverLocks{0};

// The library's backend: the transfer on libcurl, with its own defaults; the
// control gives each request its settings.
std::unique_ptr<Transfer> curlTransfer(MessagePump& pump) { return makeCurlTransfer(pump, TransferSettings{}); }

HResult createDownLoad(const Guid& iid, void** out)
{
    Ptr<DownLoad> control = DownLoad::create(defaultServices, curlTransfer);
    return control->queryInterface(iid, out);
}

StaticClassFactory g_factory{createDownLoad, &g_serverLocks};

std::string libraryPath()
{
    Dl_info info{};
    if (!dladdr(static_cast<void*>(&g_serverLocks), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

template <class Fn>
HResult updateRegistry(Fn change)
{
    try {
        const std::string lib = libraryPath();
        Registry::update(registryPath(), [&](Registry& reg) {
            for (const auto& r : registrationRecords(lib))
                change(reg, r);
        });
        return hr::kOk;
    } catch (...) {
        return hr::kFail; // the caller finds the cause itself (dlreg reads the file)
    }
}

} // namespace

DL_EXPORT HResult DllRegisterServer()
{
    return updateRegistry([](Registry& reg, const RegistryRecord& r) { reg.add(r); });
}

DL_EXPORT HResult DllUnregisterServer()
{
    return updateRegistry([](Registry& reg, const RegistryRecord& r) { reg.remove(r); });
}

DL_EXPORT HResult DllGetClassObject(const Guid* clsid, const Guid* iid, void** out)
{
    if (!clsid || !iid || !out)
        return hr::kPointer;
    *out = nullptr;
    if (*clsid == ids::kClsidDownLoad)
        return g_factory.queryInterface(*iid, out);
    // The pages need a window system: they live in the Qt module.
    if (*clsid == ids::kClsidPropertiesPage || *clsid == ids::kClsidAboutPage) {
        if (auto get = reinterpret_cast<qt_module::GetClassObject>(qtModuleSymbol(qt_module::kGetClassObject)))
            return get(clsid, iid, out);
    }
    return hr::kClassNotAvailable;
}

// "Downloader/VERSION, libcurl/VERSION": what a host shows as the library's
// version, so that it needs no transfer code of its own.
DL_EXPORT const char* DownloaderVersion()
{
    static const std::string text = "Downloader/" DL_VERSION ", " + transferLibraryVersion();
    return text.c_str();
}

DL_EXPORT HResult DllCanUnloadNow()
{
    return DownLoad::liveObjects() == 0 && g_serverLocks == 0 ? hr::kOk : hr::kFalse;
}
