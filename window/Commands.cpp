#include "window/Commands.h"

namespace dl::window {

std::u16string openFolderCommand(std::u16string_view folder)
{
    return u"Explorer \"" + std::u16string(folder) + u"\"";
}

std::u16string openFileCommand(std::u16string_view folder, std::u16string_view file)
{
    return u"start \"" + std::u16string(folder) + u"/" + std::u16string(file) + u"\"";
}

bool isWebAddress(std::u16string_view address)
{
    const auto colon = address.find(u':');
    if (colon == std::u16string_view::npos)
        return false;
    std::u16string scheme;
    for (const char16_t c : address.substr(0, colon))
        scheme.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
    return scheme == u"http" || scheme == u"https" || scheme == u"ftp";
}

std::optional<std::u16string> browserCommand(std::u16string_view address)
{
    std::u16string shown(address);
    for (char16_t& c : shown)
        if (c == u'+')
            c = u' ';
    if (!isWebAddress(shown))
        return std::nullopt;
    return u"start \"" + shown + u"\"";
}

std::u16string codePageCommand(std::u16string_view address) { return u"start " + std::u16string(address); }

} // namespace dl::window
