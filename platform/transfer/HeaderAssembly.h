// The header block of one reply, assembled from the lines libcurl hands over
// one by one. An interim 1xx reply, and a redirect that libcurl follows (a 3xx
// that names a Location), give way to the next status line; the first other
// block with a status of 200 or more is the final reply's.
#pragma once

#include <string>
#include <string_view>

namespace dl::transfer_detail {

class HeaderAssembly {
public:
    // One line without its line end. True when it was the blank line that
    // ends the final reply's block, which takeBlock() then hands out.
    bool addLine(std::string_view line);
    // The block so far, each line ended by CR LF; empties it.
    std::string takeBlock();

    // The status of the block now arriving (0 before a status line).
    int status() const { return status_; }
    // A redirect's block came before the one now arriving.
    bool followed() const { return followed_; }
    // The Location of the last redirect.
    const std::string& location() const { return location_; }
    // The block now arriving has libcurl decode its body's chunked coding.
    bool chunked() const { return chunked_; }

private:
    std::string block_;
    int status_ = 0;
    bool redirects_ = false; // the block now arriving is a redirect libcurl follows
    bool followed_ = false;
    std::string location_;
    bool chunked_ = false;
};

} // namespace dl::transfer_detail
