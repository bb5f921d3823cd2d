// What libDownloaderQt.so, the Qt half of the library, offers the loader in
// libDownloader.so: the names it exports (qt_exports.map) and their types,
// declared once for the module that defines them and the loader that looks
// them up.
#pragma once

#include "downloader/Component.h"
#include "downloader/PlatformServices.h"

namespace dl::qt_module {

inline constexpr char kFileName[] = "libDownloaderQt.so";

// A new set of Qt services, owned by the caller; nullptr when they cannot be made.
inline constexpr char kCreateServices[] = "dl_qt_create_services";
using CreateServices = PlatformServices* (*)();

// The class objects of the property pages.
inline constexpr char kGetClassObject[] = "dl_qt_get_class_object";
using GetClassObject = com::HResult (*)(const com::Guid* clsid, const com::Guid* iid, void** out);

} // namespace dl::qt_module
