// libcurl's results (its CURLcode values) in our words and kinds, for the
// transfer on libcurl; the table lives beside libcurl in CurlErrors.cpp.
#pragma once

#include "platform/transfer/Transfer.h"

#include <string>

namespace dl::transfer_detail {

// Our wording for `code`, or for the failure of the server's reply that
// libcurl's detail names under it, then libcurl's own detail text (or,
// without one, libcurl's name for the code).
std::string failureText(int code, const char* detail);

// What kind of failure `code` is. `redirected`: it came after following a
// redirect, so an address libcurl refuses is one the server named.
TransferError::Kind kindOf(int code, const char* detail, bool redirected = false);

} // namespace dl::transfer_detail
