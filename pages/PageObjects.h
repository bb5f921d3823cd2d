// The two pages as components: what the library's class factory hands out
// for the registered page classes, and what a frame reaches through the
// runtime's PropertyPage interface.
#pragma once

#include "pages/PageServices.h"
#include "downloader/Component.h"

namespace dl::pages {

// A new page object of class `clsid`, answering `iid`; hr::kClassNotAvailable
// for any class but the two pages.
com::HResult createPage(const com::Guid& clsid, PageServices services, const com::Guid& iid, void** out);

// The class object (a ClassFactory) of a page class, whose pages use the
// desktop's services.
com::HResult pageClassObject(const com::Guid& clsid, const com::Guid& iid, void** out);

} // namespace dl::pages
