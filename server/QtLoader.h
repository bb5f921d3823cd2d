// The loader of the Qt half of the library, libDownloaderQt.so, kept apart so that console
// hosts never load a GUI toolkit. It sits beside libDownloader.so and is
// loaded on first use only: by a property page, or by a control without
// services of its host in a process that runs Qt already.
#pragma once

#include "downloader/PlatformServices.h"

#include <memory>

namespace dl {

// Symbol `name` of the Qt module; nullptr when the module or the symbol is
// missing. The module, once loaded, stays loaded.
void* qtModuleSymbol(const char* name);

// The services of a control whose host offers none: Qt's in a process that
// has Qt Widgets loaded already (one message on standard error when the
// module does not load); otherwise console services, which ask on the
// terminal when standard input is one, and cannot ask otherwise.
std::unique_ptr<PlatformServices> defaultServices();

} // namespace dl
