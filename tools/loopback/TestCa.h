// Throw-away certificate authority for the TLS test server: keys and
// certificates are made in memory once per process, and the CA certificates
// are written to a private temp directory that is removed at exit.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace dl::test {

struct TestPki {
    X509* serverCert = nullptr; // signed by the test CA, SAN IP:127.0.0.1 and DNS:localhost
    EVP_PKEY* serverKey = nullptr;
    X509* wrongHostCert = nullptr; // signed by the test CA, for DNS:wrong-host.invalid only
    X509* expiredCert = nullptr; // signed by the test CA, SAN as serverCert, expired a day ago
    std::string caFile; // PEM of the CA that signed serverCert
    std::string otherCaFile; // PEM of an unrelated CA
};

// Built on first use; thread-safe; lives until the process exits.
const TestPki& testPki();

} // namespace dl::test
