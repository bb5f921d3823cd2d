// The in-process server entry points of the Downloader library.
#include "control/DownLoad.h"
#include "server/QtModule.h"
#include "server/Registration.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>

#define DL_EXPORT extern "C" __attribute__((visibility("default")))

using namespace dl;
using namespace dl::com;

namespace {

std::atomic<int> g_serverLocks{0};

class DownLoadFactory final : public ClassFactory {
public:
    HResult queryInterface(const Guid& iid, void** out) override
    {
        if (!out)
            return hr::kPointer;
        if (iid == kIidUnknown || iid == kIidClassFactory) {
            *out = static_cast<ClassFactory*>(this);
            return hr::kOk;
        }
        *out = nullptr;
        return hr::kNoInterface;
    }
    // One static factory for the life of the library.
    std::uint32_t addRef() override { return 2; }
    std::uint32_t release() override { return 1; }

    HResult createInstance(Unknown* outer, const Guid& iid, void** out) override
    {
        if (!out)
            return hr::kPointer;
        *out = nullptr;
        if (outer)
            return hr::kNoAggregation;
        try {
            Ptr<DownLoad> control = DownLoad::create(defaultServices);
            return control->queryInterface(iid, out);
        } catch (...) {
            return hr::kFail;
        }
    }
    HResult lockServer(bool lock) override
    {
        g_serverLocks += lock ? 1 : -1;
        return hr::kOk;
    }
};

DownLoadFactory g_factory;

std::string libraryPath()
{
    Dl_info info{};
    if (!dladdr(static_cast<void*>(&g_serverLocks), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

template <class Fn> HResult updateRegistry(Fn change)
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
        using GetClassObjectFn = HResult (*)(const Guid*, const Guid*, void**);
        if (auto get = reinterpret_cast<GetClassObjectFn>(qtModuleSymbol("dl_qt_get_class_object")))
            return get(clsid, iid, out);
    }
    return hr::kClassNotAvailable;
}

DL_EXPORT HResult DllCanUnloadNow()
{
    return DownLoad::liveObjects() == 0 && g_serverLocks == 0 ? hr::kOk : hr::kFalse;
}
