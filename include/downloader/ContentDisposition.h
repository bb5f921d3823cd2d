// The file name a reply's Content-Disposition header gives, and any name from
// outside (a header, a browser, an address) made fit to be one file in the
// download folder. Pure functions over bytes, for every host that names a
// download from its reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dl {

// The name in a Content-Disposition value, as UTF-8 (RFC 6266): the
// filename* parameter where its charset is UTF-8 or ISO-8859-1 and its
// escapes decode, else the filename parameter (a token or a quoted string;
// bytes that are no UTF-8 read as ISO-8859-1). The disposition type does not
// matter. nullopt when the value names no file. The name is as the server
// wrote it: pass it through safeFileName before use.
std::optional<std::string> contentDispositionName(std::string_view value);

// `name` (UTF-8) as a file of the download folder: its last path element
// (after the last "/" or "\"), without control characters (C0, DEL, C1) and
// without leading dots, cut at a character to the 255 bytes a file name
// holds (the extension kept where it is short). Empty when nothing is left:
// the caller names the file otherwise.
std::string safeFileName(std::string_view name);

// `s` with its "%XX" escapes decoded, as an address's path segment names a
// file; a "%" without two hex digits after it stays as it is.
std::string percentDecoded(std::string_view s);

} // namespace dl
