// The request settings, checked: what a property or variable holds becomes
// what the transfer is given, or the cause that names it.
#include "control/RequestSettings.h"

#include "downloader/EnvironmentSettings.h"
#include "downloader/Identifiers.h"
#include "downloader/RequestFields.h"
#include "downloader/Text.h"
#include "platform/services/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace dl {

namespace {

// A setting refused is a failure of kind Other, whatever it names.
[[noreturn]] void refuse(const std::string& why) { throw KindedError(why, ids::error_kind::kOther); }

// For a cause line: the text with its control characters shown as '?', so
// that a value cannot break the line or reach a terminal as a command.
std::string shown(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            c = '?';
    return out;
}

std::string shown(std::u16string_view text) { return shown(std::string_view(toUtf8(text))); }

// Text a header line may carry: Latin-1 without control characters (a tab aside).
bool isFieldText(std::u16string_view v)
{
    return std::all_of(v.begin(), v.end(),
                       [](char16_t c) { return c == u'\t' || (c >= 0x20 && c != 0x7F && c <= 0xFF); });
}

std::u16string_view trimmed(std::u16string_view v)
{
    const auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!v.empty() && isSpace(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isSpace(v.back()))
        v.remove_suffix(1);
    return v;
}

std::string latin1(std::u16string_view v)
{
    std::string out;
    out.reserve(v.size());
    for (char16_t c : v)
        out += static_cast<char>(static_cast<unsigned char>(c)); // checked to be Latin-1
    return out;
}

std::chrono::milliseconds inMilliseconds(std::int32_t seconds) { return std::chrono::seconds(seconds); }

// A timeout property where it is set, else its variable where that is set.
std::optional<std::chrono::milliseconds> timeout(std::int32_t property, const char* propertyName, const char* variable,
                                                 const EnvironmentLookup& lookup)
{
    if (property != 0) {
        if (property < 0 || property > env::kMostTimeoutSeconds)
            refuse(std::string(propertyName) + " " + std::to_string(property) +
                   " is not a number of seconds from 1 to " + std::to_string(env::kMostTimeoutSeconds) + " (0: unset)");
        return inMilliseconds(property);
    }
    const char* text = lookup(variable);
    if (!text || !*text)
        return std::nullopt;
    const auto seconds = env::timeoutSeconds(text);
    if (!seconds)
        refuse(std::string(variable) + " \"" + shown(std::string_view(text)) +
               "\" is not a whole number of seconds from 1 to " + std::to_string(env::kMostTimeoutSeconds));
    return inMilliseconds(*seconds);
}

// A file the transfer is to read, as `name` gives it: refused unless it
// opens as a regular file. Opened without waiting, so a FIFO cannot hold the check.
std::string readableFile(const std::string& path, const std::string& name)
{
    const files::RegularFile f = files::openRegular(path, O_RDONLY);
    if (f.fd < 0)
        refuse(name + " cannot be read: " + shown(std::string_view(files::openProblem(f, path))));
    ::close(f.fd);
    return path;
}

std::string propertyFile(std::u16string_view path, const char* name)
{
    std::string native;
    try {
        native = files::nativePath(path);
    } catch (const files::FileError& e) {
        refuse(std::string(name) + " \"" + shown(path) + "\": " + e.what());
    }
    return readableFile(native, name);
}

std::optional<std::string> caFile(const RequestProperties& p, const EnvironmentLookup& lookup)
{
    if (!p.caFile.empty())
        return propertyFile(p.caFile, "CaFile");
    const char* path = lookup(env::kCaFile);
    if (!path || !*path)
        return std::nullopt;
    return readableFile(path, env::kCaFile);
}

// The host's header lines, each "Name: value". A line is named by its place
// and its header's name, never by its value, which may be a password.
std::vector<std::string> headerLines(std::u16string_view text)
{
    std::vector<std::string> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find(u"\r\n");
        const std::u16string_view line = text.substr(0, end);
        text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 2);
        ++number;
        if (line.empty())
            continue;
        const std::string where = "RequestHeaders line " + std::to_string(number);
        if (line.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos)
            refuse(where + " holds a CR, LF or NUL character of its own: lines are separated by CR LF");
        const std::size_t colon = line.find(u':');
        const std::u16string_view name = line.substr(0, colon);
        if (colon == std::u16string_view::npos || name.empty() ||
            !std::all_of(name.begin(), name.end(), fields::isTokenCharacter<char16_t>))
            refuse(where + " is not \"Name: value\"");
        const std::string ascii = latin1(name);
        if (const std::string_view owned = fields::ownedHeader(name); !owned.empty())
            refuse(where + " names " + std::string(owned) + ", which " + std::string(fields::whyOwned(owned)));
        const std::u16string_view value = trimmed(line.substr(colon + 1));
        if (!isFieldText(value))
            refuse(where + " (" + ascii +
                   ") holds a character a header cannot carry (a control character, or one "
                   "beyond Latin-1)");
        lines.push_back(ascii + ":" + (value.empty() ? std::string() : " " + latin1(value)));
    }
    return lines;
}

// A header of the library's own that a property replaces.
std::string fieldText(std::u16string_view value, const char* name)
{
    if (!isFieldText(value))
        refuse(std::string(name) + " holds a character a header cannot carry (a control character, or one beyond "
                                   "Latin-1)");
    return latin1(value);
}

// "name=value; name2=value2", as a browser hands a host's cookies over.
// Named by their place and their name, never by their value.
std::vector<std::pair<std::string, std::string>> cookies(std::u16string_view text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find(u';');
        const std::u16string_view pair = trimmed(text.substr(0, end));
        text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
        ++number;
        if (pair.empty())
            continue;
        const std::string where = "Cookies: cookie " + std::to_string(number);
        const std::size_t equals = pair.find(u'=');
        const std::u16string_view name = trimmed(pair.substr(0, equals));
        if (equals == std::u16string_view::npos || name.empty() ||
            !std::all_of(name.begin(), name.end(), fields::isTokenCharacter<char16_t>))
            refuse(where + " is not name=value");
        const std::u16string_view value = trimmed(pair.substr(equals + 1));
        if (!isFieldText(value) || value.find(u'\t') != std::u16string_view::npos)
            refuse(where + " (" + latin1(name) +
                   ") holds a character a cookie cannot carry (a control character, or "
                   "one beyond Latin-1)");
        out.emplace_back(latin1(name), latin1(value));
    }
    return out;
}

// The user name and password as the transfer sends them (UTF-8). Basic
// sign-in joins the two with a colon, so the name cannot hold one; the
// password is never named, not even its length.
void signIn(const RequestProperties& p, RequestSettings& s)
{
    if (p.userName.find_first_of(std::u16string_view(u":\0", 2)) != std::u16string_view::npos)
        refuse("UserName holds a colon or a NUL character, which no sign-in can carry");
    if (p.password.find(u'\0') != std::u16string_view::npos)
        refuse("Password holds a NUL character, which no sign-in can carry");
    if (p.userName.empty() && !p.password.empty())
        refuse("Password is set without a UserName");
    const auto user = toUtf8Strict(p.userName), password = toUtf8Strict(p.password);
    if (!user || !password)
        refuse(std::string(user ? "Password" : "UserName") + " holds a lone surrogate, which is no text");
    s.userName = *user;
    s.password = *password;
    s.netrc = p.netrc.value != 0;
}

} // namespace

const char* processEnvironment(const char* name) { return std::getenv(name); }

RequestSettings requestSettings(const RequestProperties& p, const EnvironmentLookup& lookup)
{
    RequestSettings s;
    s.headerTimeout = timeout(p.headerTimeout, "HeaderTimeout", env::kHeaderTimeout, lookup);
    s.stallTimeout = timeout(p.stallTimeout, "StallTimeout", env::kStallTimeout, lookup);
    s.caFile = caFile(p, lookup);
    s.headerLines = headerLines(p.requestHeaders);
    s.userAgent = fieldText(p.userAgent, "UserAgent");
    s.referrer = fieldText(p.referrer, "Referrer");
    if (!p.cookieFile.empty())
        s.cookieFile = propertyFile(p.cookieFile, "CookieFile");
    s.cookies = cookies(p.cookies);
    if (p.rateLimit < 0)
        refuse("RateLimit " + std::to_string(p.rateLimit) + " is not a number of bytes a second (0: no limit)");
    s.rateLimit = p.rateLimit;
    signIn(p, s);
    return s;
}

} // namespace dl
