// The class factory of a library: one static object per class, alive as long
// as the library, whose reference count therefore means nothing.
#pragma once

#include "downloader/Component.h"

#include <atomic>

namespace dl::com {

class StaticClassFactory final : public ClassFactory {
public:
    // Makes a new object and hands out its interface `iid`; may throw.
    using Create = HResult (*)(const Guid& iid, void** out);

    // `locks` counts lockServer calls for the library's DllCanUnloadNow.
    constexpr explicit StaticClassFactory(Create create, std::atomic<int>* locks = nullptr)
        : create_(create), locks_(locks)
    {}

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
            return create_(iid, out);
        } catch (...) {
            return hr::kFail; // nothing crosses the library's boundary
        }
    }
    HResult lockServer(bool lock) override
    {
        if (locks_)
            *locks_ += lock ? 1 : -1;
        return hr::kOk;
    }

private:
    Create create_;
    std::atomic<int>* locks_;
};

} // namespace dl::com
