#include "platform/transfer/HeaderAssembly.h"

#include "platform/transfer/ReplyHeaders.h"

#include <utility>

namespace dl::transfer_detail {

bool HeaderAssembly::addLine(std::string_view line)
{
    if (line.substr(0, 5) == "HTTP/") {
        // A new reply (after a redirect or an interim 1xx) replaces the last one.
        block_.clear();
        status_ = statusCode(line);
        redirects_ = false;
        chunked_ = false;
    } else if (block_.empty()) {
        return false;
    } else if (line.empty()) {
        block_ += "\r\n";
        if (status_ >= 200 && !redirects_)
            return true;
        if (redirects_)
            followed_ = true;
        block_.clear();
        chunked_ = false;
        return false;
    } else if (turnsOnChunkedDecoding(line, status_)) {
        chunked_ = true;
    } else if (status_ >= 300 && status_ < 400) {
        // libcurl follows any 3xx that names a Location; its headers are not final.
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && equalsIgnoreCase(line.substr(0, colon), "Location") &&
            line.find_first_not_of(" \t", colon + 1) != std::string_view::npos) {
            redirects_ = true;
            location_ = line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    block_ += line;
    block_ += "\r\n";
    return false;
}

std::string HeaderAssembly::takeBlock()
{
    std::string block = std::move(block_);
    block_.clear();
    return block;
}

} // namespace dl::transfer_detail
