#include "control/KeepUrlExtension.h"

#include <stdexcept>

namespace dl {

namespace {

// First position (from 1) of "." at or after `start`; the start must lie in the text.
std::size_t findDot(const std::u16string& s)
{
    if (s.size() <= 5)
        throw std::out_of_range("The address or the save location is too short to carry an extension");
    const std::size_t start = s.size() - 5;
    const std::size_t pos = s.find(u'.', start - 1);
    return pos == std::u16string::npos ? 0 : pos + 1;
}

bool isAsciiAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z'); }

// Letters and digits, in parts between dots ("gz", "b.cd"): never a slash, a
// colon or a query of the address.
bool isExtension(std::u16string_view e)
{
    bool partEmpty = true;
    for (char16_t c : e) {
        if (c == u'.') {
            if (partEmpty)
                return false;
            partEmpty = true;
        } else if (isAsciiAlnum(c)) {
            partEmpty = false;
        } else {
            return false;
        }
    }
    return !partEmpty;
}

} // namespace

std::u16string KeepUrlExtension(const std::u16string& strUrl, const std::u16string& strLocation)
{
    const std::size_t p = findDot(strUrl);
    std::size_t q = findDot(strLocation);
    const std::u16string extension = p == 0 ? std::u16string() : strUrl.substr(p);
    if (!isExtension(extension))
        return strLocation; // nothing that names a type: the location as asked for
    // A dot in a folder's name is not the file's.
    const auto slash = strLocation.rfind(u'/');
    if (q != 0 && slash != std::u16string::npos && q - 1 < slash)
        q = 0;
    if (q == 0)
        return strLocation + u"." + extension;
    return strLocation.substr(0, q) + extension;
}

} // namespace dl
