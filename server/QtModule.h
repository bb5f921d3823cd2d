// The Qt half of the library, libDownloaderQt.so, kept apart so that console
// hosts never load a GUI toolkit. It sits beside libDownloader.so and is
// loaded on first use only.
#pragma once

#include "platform/services/PlatformServices.h"

#include <memory>

namespace dl {

// Symbol `name` of the Qt module; nullptr when the module or the symbol is
// missing. The module, once loaded, stays loaded.
void* qtModuleSymbol(const char* name);

// The services of a control whose host offers none: Qt's when the module
// loads, else services without a window system that cannot ask (one message
// on standard error says why).
std::unique_ptr<PlatformServices> defaultServices();

} // namespace dl
