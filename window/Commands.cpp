/*
 * Builds each command as one UTF-16 string and leaves running it to the caller. The folder, file
 * and browser commands wrap their argument in double quotes, and browserCommand lets isWebAddress
 * turn other schemes away first. registerCommand alone looks at the file system, to choose between
 * two folder layouts, and quotes by shell rules through shellWord.
 */
#include "window/Commands.h"

#include "downloader/Text.h"

namespace dl::window {

std::u16string openFolderCommand(std::u16string_view folder) { return u"Explorer \"" + std::u16string(folder) + u"\""; }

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

namespace {

// A word the shell reads back as this path: quoted unless plainly safe.
std::string shellWord(const std::string& s)
{
    // An empty string must be quoted too, or the word would vanish from the command line.
    const bool plain = !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789/._-+,:=@%") == std::string::npos;
    if (plain)
        return s;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote ends the quoting, adds an escaped
    // quote and starts again: it's becomes 'it'\''s'.
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::u16string registerCommand(const std::filesystem::path& exeFolder, const std::filesystem::path& moduleDir)
{
    namespace fs = std::filesystem;
    // With an error code, exists answers false on a failed lookup instead of throwing.
    std::error_code ec;
    const fs::path built = exeFolder.parent_path() / "server";
    if (fs::exists(built / "dlreg", ec))
        return fromUtf8(shellWord((built / "dlreg").string()) + " " + shellWord((built / "libDownloader.so").string()));
    // An absolute moduleDir would replace the prefix in this join. Any ".." parts are folded below
    // as text, without resolving links.
    const fs::path library = exeFolder.parent_path() / moduleDir / "libDownloader.so";
    // dlreg is installed beside the program; by its name when it is not.
    const fs::path dlreg = exeFolder / "dlreg";
    return fromUtf8(shellWord(fs::exists(dlreg, ec) ? dlreg.string() : std::string("dlreg")) + " " +
                    shellWord(library.lexically_normal().string()));
}

std::u16string codePageCommand(std::u16string_view address) { return u"start " + std::u16string(address); }

} // namespace dl::window
