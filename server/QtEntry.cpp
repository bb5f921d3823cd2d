// The entry points of libDownloaderQt.so, the Qt half of the library.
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
