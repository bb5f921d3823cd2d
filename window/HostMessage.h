// The native messaging host's side of the browsers' protocol: each message a
// 32-bit length in the machine's byte order, then that many bytes of UTF-8
// JSON; the one request the extension sends, read and checked; the replies.
// Plain functions over bytes and a descriptor, so that tests and the fuzz
// target drive them without a browser.
#pragma once

#include "window/HandOver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dl::window {

// The largest message read: what the extension sends is a few kilobytes,
// and both browsers take no more than this from a host either.
inline constexpr std::uint32_t kMaxHostMessage = 1u << 20;

// One message read from a descriptor.
struct HostFrame {
    enum class Outcome {
        Message, // `bytes` holds it
        End, // the browser closed the pipe between messages
        TooLong, // longer than kMaxHostMessage: read past and dropped
        Cut, // the pipe ended inside a message
        Failed, // the descriptor could not be read
    };
    Outcome outcome = Outcome::End;
    std::string bytes;
    std::uint32_t length = 0;
};
HostFrame readHostFrame(int fd);

// A message's bytes as the browser reads them: the length, then the JSON.
std::string framed(std::string_view json);

// What one message asks for: a request to hand over, or why it is refused.
// Fields: "url" (an http or https address, required), "referrer",
// "userAgent", "cookies" ("name=value; ..."), "filename" (the browser's name
// for the file); each a string where it is given. Other fields are ignored.
struct HostMessage {
    std::optional<HandOverRequest> request;
    std::string error; // when there is no request: one sentence, never a cookie
};
HostMessage parseHostMessage(std::string_view json);

// {"ok": true} and {"ok": false, "error": "..."}.
std::string okReply();
std::string errorReply(std::string_view error);

} // namespace dl::window
