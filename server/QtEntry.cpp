// The entry points of libDownloaderQt.so, the Qt half of the library.
#include "pages/PageObjects.h"
#include "platform/qt/QtServices.h"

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
