// A loopback HTTPS server that speaks HTTP/2 alone (offered by ALPN "h2"),
// for what a stream can do and an HTTP/1 reply cannot: end with a RST_STREAM
// at any byte, with any code. Every stream a client opens gets the one reply
// scripted; the request's own header block goes unread.
#pragma once

#include "tools/loopback/TestServer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dl::test {

struct Http2Reply {
    int status = 200;
    HeaderList headers; // sent in order, as given; HTTP/2 wants lower-case names
    std::string body; // in DATA frames, the last with END_STREAM
    // The stream ends after this many body bytes with RST_STREAM(resetCode)
    // instead: what a server does that gives up on the stream.
    std::optional<std::size_t> resetAfter;
    std::uint32_t resetCode = 0; // NO_ERROR
};

class Http2Server {
public:
    explicit Http2Server(Http2Reply reply);
    ~Http2Server(); // stops promptly, whatever the connections are doing
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    // Every stream opened from now on gets this reply.
    void reply(Http2Reply reply);

    // "https://127.0.0.1:<port>/path"; the certificate is the test CA's
    // (TestServer::caFile()).
    std::string url(std::string_view path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace dl::test
