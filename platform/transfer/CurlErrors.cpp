#include "platform/transfer/CurlErrors.h"

#include <curl/curl.h>

#include <string_view>

namespace dl::transfer_detail {

namespace {

using K = TransferError::Kind;

struct CurlError {
    CURLcode code;
    const char* text;
    K kind;
};

// One row a code; a code without a row is "The transfer failed", of no kind.
constexpr CurlError kCurlErrors[] = {
    // A refused address is the user's unless a redirect named it (kindOf).
    {CURLE_UNSUPPORTED_PROTOCOL, "Unsupported address (only http and https can be downloaded)", K::Other},
    {CURLE_URL_MALFORMAT, "The address is not valid", K::Other},
    {CURLE_COULDNT_RESOLVE_PROXY, "The proxy server's name could not be resolved", K::Network},
    {CURLE_COULDNT_RESOLVE_HOST, "The server's name could not be resolved", K::Network},
    {CURLE_COULDNT_CONNECT, "Could not connect to the server", K::Network},
    {CURLE_WEIRD_SERVER_REPLY, "The server's reply is not valid HTTP", K::Reply},
    {CURLE_REMOTE_ACCESS_DENIED, "The server denied access", K::Reply},
    {CURLE_HTTP2, "HTTP/2 framing error", K::Reply},
    {CURLE_HTTP2_STREAM, "HTTP/2 framing error", K::Reply},
    {CURLE_PARTIAL_FILE, "The connection closed before the whole body arrived", K::Network},
    {CURLE_WRITE_ERROR, "The received data could not be stored", K::Other},
    {CURLE_READ_ERROR, "The request could not be sent", K::Other},
    {CURLE_OUT_OF_MEMORY, "Out of memory", K::Other},
    {CURLE_OPERATION_TIMEDOUT, "The server did not answer in time", K::Network},
    {CURLE_RANGE_ERROR, "The server did not accept the requested range", K::Reply},
    {CURLE_SSL_CONNECT_ERROR, "The secure connection could not be established", K::Tls},
    {CURLE_TOO_MANY_REDIRECTS, "Too many redirects", K::Reply},
    {CURLE_GOT_NOTHING, "The server closed the connection without replying", K::Network},
    {CURLE_SSL_ENGINE_NOTFOUND, "The TLS engine could not be used", K::Other},
    {CURLE_SSL_ENGINE_SETFAILED, "The TLS engine could not be used", K::Other},
    {CURLE_SSL_ENGINE_INITFAILED, "The TLS engine could not be used", K::Other},
    {CURLE_SEND_ERROR, "Sending the request failed", K::Network},
    // The network's, or the server's where libcurl could not parse its reply (kindOf).
    {CURLE_RECV_ERROR, "Receiving the reply failed", K::Network},
    {CURLE_SSL_CERTPROBLEM, "The local client certificate could not be used", K::Tls},
    {CURLE_SSL_CIPHER, "No common TLS cipher with the server", K::Tls},
    {CURLE_PEER_FAILED_VERIFICATION, "The server's certificate is not trusted", K::Tls},
    {CURLE_BAD_CONTENT_ENCODING, "The reply's content encoding is not supported", K::Reply},
    {CURLE_FILESIZE_EXCEEDED, "The file is too large", K::Other},
    {CURLE_SSL_CACERT_BADFILE, "The CA certificate file could not be read", K::Tls},
    {CURLE_SSL_SHUTDOWN_FAILED, "The secure connection did not close cleanly", K::Tls},
    {CURLE_SSL_CRL_BADFILE, "The server's certificate was rejected", K::Tls},
    {CURLE_SSL_ISSUER_ERROR, "The server's certificate was rejected", K::Tls},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "The server's certificate was rejected", K::Tls},
    {CURLE_SSL_INVALIDCERTSTATUS, "The server's certificate was rejected", K::Tls},
    {CURLE_AGAIN, "The connection is not ready", K::Network},
    {CURLE_PROXY, "The proxy server refused the connection", K::Network},
};

// Its code is only a filler: callers read the text and the kind, and failureText() names the real
// code itself.
constexpr CurlError kUnlisted{CURLE_OK, "The transfer failed", K::Other};

// Failures of the server's reply that libcurl files under a code meaning
// something else, told apart by a part of libcurl's detail text.
struct DetailError {
    CURLcode code;
    std::string_view detail;
    CurlError error;
};

constexpr CurlError kNoStatusLine{CURLE_WEIRD_SERVER_REPLY, "The server's reply is not valid HTTP", K::Reply};
constexpr CurlError kStatusLine{CURLE_UNSUPPORTED_PROTOCOL,
                                "The reply's status line names a version or a status this control does not take",
                                K::Reply};
constexpr CurlError kChunks{CURLE_RECV_ERROR, "The reply's chunked coding is not valid", K::Reply};

constexpr DetailError kByDetail[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "HTTP/0.9", kNoStatusLine},
    // "Unsupported HTTP version (3.0) in response", "Unsupported response code in HTTP response".
    {CURLE_UNSUPPORTED_PROTOCOL, "in response", kStatusLine},
    {CURLE_UNSUPPORTED_PROTOCOL, "in HTTP response", kStatusLine},
    // A chunk size, a chunk's end or a trailer libcurl cannot read: "0x5" is
    // a last chunk to it, and the data after it trailer lines without a colon.
    {CURLE_RECV_ERROR, "in chunked-encoding", kChunks},
    {CURLE_BAD_FUNCTION_ARGUMENT, "chunked-encoded stream", kChunks},
};

const CurlError* byDetail(CURLcode code, const char* detail)
{
    const std::string_view d = detail ? detail : "";
    for (const DetailError& e : kByDetail)
        if (e.code == code && d.find(e.detail) != std::string_view::npos)
            return &e.error;
    return nullptr;
}

// A linear search, which is enough for a lookup made once a transfer has failed. The reference
// stays valid because both the table and the fallback have static storage.
const CurlError& row(CURLcode code)
{
    for (const CurlError& e : kCurlErrors)
        if (e.code == code)
            return e;
    return kUnlisted;
}

} // namespace

TransferError::Kind kindOf(int result, const char* detail, bool redirected)
{
    const auto code = static_cast<CURLcode>(result);
    if (const CurlError* e = byDetail(code, detail))
        return e->kind;
    const std::string_view d = detail ? detail : "";
    switch (code) {
    case CURLE_RECV_ERROR:
        // Also a reply libcurl cannot parse (headers too large), which is
        // the server's doing, not the network's.
        return d.empty() || d.starts_with("Recv failure") || d.find("errno") != std::string_view::npos ||
                       d.find("SSL_read") != std::string_view::npos
                   ? K::Network
                   : K::Reply;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return redirected ? K::Reply : K::Other;
    default: return row(code).kind;
    }
}

std::string failureText(int result, const char* detail)
{
    const auto code = static_cast<CURLcode>(result);
    const CurlError* special = byDetail(code, detail);
    std::string text = special ? special->text : row(code).text;
    if (detail && *detail) {
        std::string_view d = detail;
        while (!d.empty() && (d.back() == '\n' || d.back() == '\r'))
            d.remove_suffix(1);
        text += ": ";
        text += d;
    } else {
        text += " (";
        text += curl_easy_strerror(code);
        text += ")";
    }
    return text;
}

} // namespace dl::transfer_detail
