// The transfer on libcurl: the backend the library is assembled with.
#pragma once

#include "platform/transfer/Transfer.h"

#include <memory>
#include <string>

namespace dl {

// `pump` is run while the transfer waits on the host's thread and at least
// every 50 ms during a fast transfer; it must outlive the transfer.
std::unique_ptr<Transfer> makeCurlTransfer(MessagePump& pump, TransferSettings settings);

// The HTTP library under the transfer, such as "libcurl/7.88.1".
std::string transferLibraryVersion();

} // namespace dl
