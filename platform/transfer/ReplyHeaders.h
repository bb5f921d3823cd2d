// Text helpers of the transfer layer that need no libcurl: reading values out
// of a reply's header block and turning the request's own text into bytes
// (UTF-8 and Latin-1 decoding are the runtime's, downloader/Text.h).
#pragma once

#include "platform/runtime/AsciiHttp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dl::transfer_detail {

// Value of the first header `name` (ASCII, any case) in a CR LF separated
// header block, surrounding whitespace trimmed; nullopt when absent.
std::optional<std::string> headerValue(std::string_view block, std::string_view name);

// The header line, as libcurl 7.88 hands it over, has libcurl decode the
// chunked coding of a reply of status `status`: it starts "Transfer-Encoding:"
// exactly (any case, nothing before the colon), one of its comma-separated
// codings is "chunked", and the status allows a body (not 1xx, 204 or 304).
// A folded continuation of the line is a line of its own, which libcurl
// reads as no header.
bool turnsOnChunkedDecoding(std::string_view line, int status);

// Status code of a status line such as "HTTP/1.1 206 Partial Content"; 0 when
// the line is not one.
int statusCode(std::string_view statusLine);

// Number of bytes a Content-Range value such as "bytes 1500-3999/4000" covers,
// by the control's reading of it; nullopt when it names no range in the file.
std::optional<std::uint64_t> contentRangeLength(std::string_view value);

using ascii::equalsIgnoreCase;
using ascii::parseUnsigned;
using ascii::startsWithIgnoreCase;

// For the request's own text (method, header lines): Latin-1 back to bytes;
// characters beyond U+00FF become '?'.
std::string toLatin1(std::u16string_view text);

} // namespace dl::transfer_detail
