// The parts of the services seam that hosts link through the runtime library.
#include "platform/services/PlatformServices.h"

#include "platform/transfer/Transfer.h"

namespace dl {

std::unique_ptr<Transfer> PlatformServices::createTransfer() { return nullptr; }

} // namespace dl
