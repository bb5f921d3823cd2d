// The request settings a DownLoad control carries (extension properties a
// host lets; no bag keeps them) and the environment's defaults for them: read
// and checked here alone, into what the control hands its transfer.
#pragma once

#include "downloader/Variant.h"
#include "platform/transfer/Transfer.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace dl {

// As the host let them; nothing is checked on the way in, so that a value
// the control cannot use fails the next long method with its cause.
struct RequestProperties {
    std::int32_t headerTimeout = 0; // seconds; 0: unset
    std::int32_t stallTimeout = 0; // seconds; 0: unset
    std::u16string caFile; // empty: unset
    std::u16string requestHeaders; // "Name: value" lines, CR LF between them
    std::u16string userAgent; // empty: the library's
    std::u16string referrer; // empty: none
    std::u16string cookieFile; // empty: none
    std::u16string cookies; // "name=value; name2=value2", for the address's own host
    std::int64_t rateLimit = 0; // bytes a second; 0: none
    std::u16string userName, password; // the sign-in; empty: none
    com::Flag netrc; // the sign-in from the user's .netrc where none is set
    std::u16string checksum; // "sha-256=HEX" the whole file must have; empty: none
};

// A failure whose error kind (an ids::error_kind) is known where it is
// raised, so that ErrorKind takes it as it is.
class KindedError : public std::runtime_error {
public:
    KindedError(const std::string& what, std::int32_t kind) : std::runtime_error(what), kind_(kind) {}
    std::int32_t kind() const { return kind_; }

private:
    std::int32_t kind_;
};

// An environment variable's value; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;
const char* processEnvironment(const char* name);

// What the next request is made with: each property where it is set, else
// its variable (downloader/EnvironmentSettings.h) where that is set, else
// left to the transfer. Throws KindedError (kind Other) for the first value
// that cannot be used, a file that cannot be read among them, naming the
// property or variable and, unless it may be a secret (a header's or a
// cookie's value, a password), the value. The checksum is not the
// transfer's: the control reads it itself (Checksum.h).
RequestSettings requestSettings(const RequestProperties& p, const EnvironmentLookup& lookup = processEnvironment);

} // namespace dl
