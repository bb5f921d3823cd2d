// Generates the test CA, an unrelated CA and the server certificate with the
// OpenSSL 3 API, so no key material is checked in or shelled out for.
#include "tools/loopback/TestCa.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace dl::test {
namespace {

// Builds the certificates in memory and hands them out through testPki(), whose function-local
// static runs the Store constructor on the first call. That constructor makes the keys, then the
// two self-signed roots, then the leaves, because a leaf needs its issuer's certificate and key;
// last it writes the roots as PEM files. Store owns the leaves, their key and the directory, so
// callers only borrow the pointers. Failed steps that are checked throw std::runtime_error, and a
// throw on the first call leaves the static unbuilt, so the next call tries again.
[[noreturn]] void fail(const char* what)
{
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string("test CA: ") + what + ": " + buf);
}

EVP_PKEY* newKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        fail("EC key generation");
    return key;
}

// The value uses OpenSSL's config syntax, where a leading "critical," marks the extension
// critical. X509_add_ext stores a copy, so the local extension is freed here.
void addExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || !X509_add_ext(cert, ext, -1))
        fail("certificate extension");
    X509_EXTENSION_free(ext);
}

// issuer == nullptr makes a self-signed CA certificate. Valid from an hour
// ago for a week unless `validUntil` (seconds from now) says otherwise.
X509* newCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
              const char* altNames = "IP:127.0.0.1,DNS:localhost", long validFrom = -3600,
              long validUntil = 7L * 24 * 3600)
{
    X509* cert = X509_new();
    if (!cert)
        fail("X509_new");
    // The field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);

    // Random serials: two runs must never present the same issuer/serial pair.
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial positive within its 16 bytes; a first byte of 0xff
    // becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);

    X509_gmtime_adj(X509_getm_notBefore(cert), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert), validUntil);
    // Must come before the extensions: the "hash" subject key identifier is computed from this
    // key.
    X509_set_pubkey(cert, key);

    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("dl tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A root is its own signer, so its subject has to be complete before it is copied as the
    // issuer name.
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));

    addExt(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExt(cert, signer, NID_authority_key_identifier, "keyid:always");
        addExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExt(cert, signer, NID_ext_key_usage, "serverAuth");
        addExt(cert, signer, NID_subject_alt_name, altNames);
    } else {
        addExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (!X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()))
        fail("X509_sign");
    return cert;
}

void writePem(const std::string& path, X509* cert)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        throw std::runtime_error("test CA: cannot write " + path);
    const bool ok = PEM_write_X509(f, cert) == 1;
    std::fclose(f);
    if (!ok)
        fail("PEM_write_X509");
}

struct Store {
    TestPki pki;
    std::filesystem::path dir;

    Store()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "dl-test-ca-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("test CA: mkdtemp failed");
        dir = tmpl;

        EVP_PKEY* caKey = newKey();
        X509* ca = newCert("dl test CA", caKey, nullptr, nullptr);
        EVP_PKEY* otherKey = newKey();
        X509* other = newCert("dl unrelated CA", otherKey, nullptr, nullptr);
        // All three leaves carry this key, so a server can pair any of them with it.
        pki.serverKey = newKey();
        pki.serverCert = newCert("localhost", pki.serverKey, ca, caKey);
        pki.wrongHostCert = newCert("wrong-host.invalid", pki.serverKey, ca, caKey, "DNS:wrong-host.invalid");
        // Valid from eight days ago until one day ago, a week-long window that has already closed.
        pki.expiredCert =
            newCert("localhost", pki.serverKey, ca, caKey, "IP:127.0.0.1,DNS:localhost", -8L * 24 * 3600, -24L * 3600);

        pki.caFile = (dir / "ca.pem").string();
        pki.otherCaFile = (dir / "other-ca.pem").string();
        writePem(pki.caFile, ca);
        writePem(pki.otherCaFile, other);

        // The leaves hold copies of the issuer data, so the roots and their keys can go once
        // signing and writing are done.
        X509_free(ca);
        X509_free(other);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(otherKey);
    }

    ~Store()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        X509_free(pki.serverCert);
        X509_free(pki.wrongHostCert);
        X509_free(pki.expiredCert);
        EVP_PKEY_free(pki.serverKey);
    }
};

} // namespace

const TestPki& testPki()
{
    static Store store;
    return store.pki;
}

} // namespace dl::test
