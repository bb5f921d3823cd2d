// The Qt module, libDownloaderQt.so: its entry points, which the library
// looks up by the names server/QtModule.h gives.
#include "server/QtModule.h"

#include "pages/PageObjects.h"
#include "platform/qt/QtServices.h"

#include <type_traits>

#define DL_EXPORT extern "C" __attribute__((visibility("default")))

// A new set of Qt services, owned by the caller.
DL_EXPORT dl::PlatformServices* dl_qt_create_services()
{
    try {
        return new dl::QtServices();
    } catch (...) {
        return nullptr;
    }
}

// The class objects of the property pages, which the library's own entry
// point hands on to here.
DL_EXPORT dl::com::HResult dl_qt_get_class_object(const dl::com::Guid* clsid, const dl::com::Guid* iid, void** out)
{
    if (!clsid || !iid || !out)
        return dl::com::hr::kPointer;
    return dl::pages::pageClassObject(*clsid, *iid, out);
}

static_assert(std::is_same_v<decltype(&dl_qt_create_services), dl::qt_module::CreateServices>);
static_assert(std::is_same_v<decltype(&dl_qt_get_class_object), dl::qt_module::GetClassObject>);
