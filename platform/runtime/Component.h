// The component runtime's object model: identifiers, result codes, reference
// counted interfaces, dispatch by identifier, events, property-change notices,
// persistence through a property bag, the control-hosting calls and property
// pages.
#pragma once

#include "platform/runtime/Variant.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dl {
class PlatformServices;
}

namespace dl::com {

using HResult = std::int32_t;
using DispId = std::int32_t;

namespace hr {
constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;
constexpr HResult kNotImpl = static_cast<HResult>(0x80004001u);
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
constexpr HResult kPointer = static_cast<HResult>(0x80004003u);
constexpr HResult kFail = static_cast<HResult>(0x80004005u);
constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057u);
constexpr HResult kMemberNotFound = static_cast<HResult>(0x80020003u);
constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005u);
constexpr HResult kBadParamCount = static_cast<HResult>(0x8002000Eu);
constexpr HResult kNoAggregation = static_cast<HResult>(0x80040110u);
constexpr HResult kClassNotAvailable = static_cast<HResult>(0x80040111u);
constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154u);
constexpr HResult kErrorInDll = static_cast<HResult>(0x800401F9u);
// A control's "Invalid property value": a load refused a value of its bag.
constexpr HResult kInvalidPropertyValue = static_cast<HResult>(0x800A017Cu);
// The object is busy with a call that this one would disturb (ERROR_BUSY):
// a long method of a control while another runs on it.
constexpr HResult kBusy = static_cast<HResult>(0x800700AAu);
constexpr bool succeeded(HResult h) { return h >= 0; }
} // namespace hr

struct Guid {
    std::uint32_t d1 = 0;
    std::uint16_t d2 = 0, d3 = 0;
    std::array<std::uint8_t, 8> d4{};

    constexpr bool operator==(const Guid&) const = default;
    constexpr bool isNull() const { return *this == Guid{}; }

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional.
    static constexpr std::optional<Guid> parse(std::string_view s)
    {
        if (s.size() == 38 && s.front() == '{' && s.back() == '}')
            s = s.substr(1, 36);
        if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
            return std::nullopt;
        std::uint8_t bytes[16]{};
        int n = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '-')
                continue;
            const int hi = hex(s[i]), lo = i + 1 < s.size() ? hex(s[i + 1]) : -1;
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
            ++i;
        }
        Guid g;
        g.d1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
               bytes[3];
        g.d2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
        g.d3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
        for (std::size_t i = 0; i < 8; ++i)
            g.d4[i] = bytes[8 + i];
        return g;
    }
    std::string toString() const; // with braces, upper case

private:
    static constexpr int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
};

consteval Guid operator""_guid(const char* s, std::size_t n)
{
    auto g = Guid::parse(std::string_view(s, n));
    if (!g)
        throw "malformed GUID literal";
    return *g;
}

class Unknown {
public:
    virtual HResult queryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

protected:
    ~Unknown() = default;
};

// Owning pointer to a reference-counted interface.
template <class T>
class Ptr {
public:
    Ptr() = default;
    // Takes over a reference the caller already holds.
    static Ptr adopt(T* p)
    {
        Ptr r;
        r.p_ = p;
        return r;
    }
    Ptr(const Ptr& o) : p_(o.p_)
    {
        if (p_)
            p_->addRef();
    }
    Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ptr& operator=(Ptr o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ptr()
    {
        if (p_)
            p_->release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Slot for a call that hands out a new reference.
    void** put()
    {
        *this = Ptr();
        return reinterpret_cast<void**>(&p_);
    }
    template <class U>
    Ptr<U> query(const Guid& iid) const
    {
        Ptr<U> r;
        if (p_)
            p_->queryInterface(iid, r.put());
        return r;
    }

private:
    T* p_ = nullptr;
};

enum class InvokeKind { Method = 1, Get = 2, Let = 4 };

// Late-bound calls by dispatch identifier. Arguments are by reference: a
// callee may write into them and the caller reads them back.
class Dispatch : public Unknown {
public:
    virtual HResult invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result) = 0;

protected:
    ~Dispatch() = default;
};

// The host's handler of a control's events; the arguments are by reference.
class EventSink {
public:
    virtual void onEvent(DispId id, std::span<Variant> args) = 0;

protected:
    ~EventSink() = default;
};

// Told after a property's new value is stored.
class PropertyNotifySink {
public:
    virtual void onChanged(DispId id, std::u16string_view name) = 0;

protected:
    ~PropertyNotifySink() = default;
};

class PropertyBag {
public:
    virtual ~PropertyBag() = default;
    // A missing key gives `defaultValue`.
    virtual Variant read(std::u16string_view name, const Variant& defaultValue) = 0;
    // A value equal to its default is left out of the bag.
    virtual void write(std::u16string_view name, const Variant& value, const Variant& defaultValue) = 0;
    // The container's error log: a loading control names the value it
    // refused and says why, before its load fails. Dropped unless kept.
    virtual void addError(std::u16string_view name, std::u16string_view description)
    {
        (void)name;
        (void)description;
    }
};

class PersistPropertyBag : public Unknown {
public:
    virtual HResult initNew() = 0;
    virtual HResult load(PropertyBag& bag) = 0;
    virtual HResult save(PropertyBag& bag) = 0;

protected:
    ~PersistPropertyBag() = default;
};

// What the container offers the control it holds. It outlives the control.
class ControlSite {
public:
    // nullptr: the control uses the platform's own services.
    virtual PlatformServices* services() { return nullptr; }

protected:
    ~ControlSite() = default;
};

struct SizeTwips {
    std::int32_t width = 0, height = 0;
    constexpr bool operator==(const SizeTwips&) const = default;
};

class Control : public Unknown {
public:
    virtual HResult setClientSite(ControlSite* site) = 0;
    // The container proposes a size; the control may keep its own.
    virtual HResult setExtent(SizeTwips size) = 0;
    virtual SizeTwips extent() const = 0;
    virtual HResult advise(EventSink* sink) = 0;
    virtual HResult unadvise(EventSink* sink) = 0;
    virtual HResult adviseNotify(PropertyNotifySink* sink) = 0;
    virtual HResult unadviseNotify(PropertyNotifySink* sink) = 0;
    // Classes of the property pages, in the order the control names them.
    virtual std::vector<Guid> propertyPages() const = 0;
    // The page a property leads to in a property browser; null when none.
    virtual Guid pageForProperty(DispId id) const = 0;

protected:
    ~Control() = default;
};

class ClassFactory : public Unknown {
public:
    virtual HResult createInstance(Unknown* outer, const Guid& iid, void** out) = 0;
    virtual HResult lockServer(bool lock) = 0;

protected:
    ~ClassFactory() = default;
};

// The frame's side of a property page.
class PageSite {
public:
    // The page has changes to apply; sent on every change the page sees.
    virtual void onStatusChange() = 0;

protected:
    ~PageSite() = default;
};

struct PageInfo {
    std::u16string title; // the tab's caption
    SizeTwips size;
};

// A design-time page that edits the frame's selected objects. The page shows
// itself inside a parent window handed over opaquely (a QWidget* for a Qt
// frame), so the runtime knows no window system.
class PropertyPage : public Unknown {
public:
    virtual HResult setPageSite(PageSite* site) = 0;
    virtual HResult pageInfo(PageInfo* info) = 0;
    // The frame's selection; the page keeps references to the objects.
    virtual HResult setObjects(std::span<Unknown* const> objects) = 0;
    virtual HResult activate(void* parentWindow) = 0;
    virtual HResult deactivate() = 0;
    // hr::kOk while the page has changes to apply, hr::kFalse otherwise.
    virtual HResult isPageDirty() = 0;
    // A failure leaves the page's changes in place for the user to mend.
    virtual HResult apply() = 0;

protected:
    ~PropertyPage() = default;
};

// Identifiers of the runtime's own interfaces.
inline constexpr Guid kIidUnknown = "{00000000-0000-0000-C000-000000000046}"_guid;
inline constexpr Guid kIidDispatch = "{00020400-0000-0000-C000-000000000046}"_guid;
inline constexpr Guid kIidClassFactory = "{00000001-0000-0000-C000-000000000046}"_guid;
inline constexpr Guid kIidPersistPropertyBag = "{37D84F60-42CB-11CE-8135-00AA004BB851}"_guid;
inline constexpr Guid kIidControl = "{6B1E3C52-0F4D-4B7A-9E61-2D8C5F0A7B13}"_guid;
inline constexpr Guid kIidPropertyPage = "{9A4D2E71-3C85-4F0B-B6E2-71D04C8A5F39}"_guid;

} // namespace dl::com
