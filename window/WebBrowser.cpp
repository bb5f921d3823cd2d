// The user's web browser, found by the freedesktop.org rules, and started.
#include "window/WebBrowser.h"

#include "downloader/Text.h"
#include "platform/services/ProgramRunner.h"
#include "window/Commands.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

// Picks the desktop entry that should open web links and turns its Exec line into an argument
// list. DesktopFolders gives the search folders in order of precedence; defaultWebBrowser reads
// the desktop's lists there and checks each candidate id through entry(), which yields a
// WebBrowser with its words already split. browserArguments later puts one address into those
// words, and DetachedStarter starts the result. Nothing is cached between calls, so a new lookup
// sees changed settings.
extern char** environ;

namespace dl::window {

namespace fs = std::filesystem;

namespace {

constexpr char kOwnEntry[] = "fetchpane.desktop";

// Carriage return counts as a blank, so files with CRLF line ends read the same as others. A
// string of blanks alone gives an empty one.
std::string trimmed(std::string s)
{
    const auto start = s.find_first_not_of(" \t\r");
    const auto end = s.find_last_not_of(" \t\r");
    return start == std::string::npos ? std::string() : s.substr(start, end - start + 1);
}

// The keys of one [section] of a desktop-style file; empty when there is none.
std::map<std::string, std::string> section(const fs::path& file, std::string_view name)
{
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // Any other header switches collecting off again; a section that appears twice is read
            // as one.
            inside = line == "[" + std::string(name) + "]";
            continue;
        }
        // The split is at the first "=", so a value may hold more of them: "Exec=env A=1 prog %u"
        // gives the key "Exec" and the value "env A=1 prog %u".
        const auto eq = line.find('=');
        if (inside && eq != std::string::npos)
            keys.emplace(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))); // the first stays
    }
    return keys;
}

// Empty items are dropped: "a.desktop;;b.desktop;" gives two ids, and a missing key, read as an
// empty string, gives none.
std::vector<std::string> entryList(const std::string& value)
{
    std::vector<std::string> ids;
    std::stringstream ss(value);
    for (std::string id; std::getline(ss, id, ';');)
        if (!trimmed(id).empty())
            ids.push_back(trimmed(id));
    return ids;
}

// Relative folders are ignored. The fallback applies when the variable is unset or empty, and also
// when no absolute folder is left in it.
std::vector<fs::path> folderList(const char* variable, const std::vector<fs::path>& fallback)
{
    const char* value = std::getenv(variable);
    if (!value || !*value)
        return fallback;
    std::vector<fs::path> out;
    std::stringstream ss(value);
    for (std::string f; std::getline(ss, f, ':');)
        if (!f.empty() && f.front() == '/')
            out.emplace_back(f);
    return out.empty() ? fallback : out;
}

// The browser an entry describes; nullopt when it is gone, hidden, or ours.
std::optional<WebBrowser> entry(const DesktopFolders& folders, const std::string& id)
{
    // Were our own entry accepted, the browser link would hand the address back to this program
    // instead of to a browser.
    if (id == kOwnEntry)
        return std::nullopt;
    for (const fs::path& data : folders.data) {
        const fs::path file = data / "applications" / id;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            continue;
        auto keys = section(file, "Desktop Entry");
        if (keys["Hidden"] == "true" || keys["Exec"].empty())
            return std::nullopt; // the first one found is the entry, as the desktop reads it
        WebBrowser b{id, keys["Name"], execWords(keys["Exec"])};
        // An entry under another name may still run our launcher, so the program is checked as
        // well as the id. After this test exec has at least one word, which callers rely on when
        // they read exec[0].
        if (b.exec.empty() || fs::path(b.exec[0]).filename() == "fetchpane-open")
            return std::nullopt;
        return b;
    }
    return std::nullopt;
}

// The order of the ids is the preference; an id whose entry is unusable gives way to the next.
std::optional<WebBrowser> firstOf(const DesktopFolders& folders, const std::vector<std::string>& ids)
{
    for (const std::string& id : ids)
        if (auto b = entry(folders, id))
            return b;
    return std::nullopt;
}

// Follows links to the real program, so that two names for one browser can be compared. A bare
// name is first looked up in PATH. When the path cannot be resolved it is returned as it stands,
// which still leaves a file name to compare.
fs::path resolved(const fs::path& program)
{
    std::error_code ec;
    fs::path p = program;
    if (!p.is_absolute()) {
        const char* path = std::getenv("PATH");
        std::stringstream ss(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(ss, dir, ':');)
            if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) {
                p = fs::path(dir) / program;
                break;
            }
    }
    const fs::path real = fs::canonical(p, ec);
    return ec ? p : real;
}

} // namespace

DesktopFolders DesktopFolders::fromEnvironment()
{
    const char* home = std::getenv("HOME");
    const fs::path h = home && *home ? fs::path(home) : fs::path("/");
    DesktopFolders f;
    // The user's folder goes in before the system's: the searches stop at the first match, so this
    // order lets a user's choice override the system's.
    f.config = folderList("XDG_CONFIG_HOME", {h / ".config"});
    for (const fs::path& p : folderList("XDG_CONFIG_DIRS", {"/etc/xdg"}))
        f.config.push_back(p);
    f.data = folderList("XDG_DATA_HOME", {h / ".local/share"});
    for (const fs::path& p : folderList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}))
        f.data.push_back(p);
    f.alternative = "/usr/bin/x-www-browser";
    return f;
}

std::optional<WebBrowser> defaultWebBrowser(const DesktopFolders& folders)
{
    const char* schemes[] = {"x-scheme-handler/https", "x-scheme-handler/http"};
    std::vector<fs::path> lists;
    for (const fs::path& c : folders.config)
        lists.push_back(c / "mimeapps.list");
    for (const fs::path& d : folders.data)
        lists.push_back(d / "applications" / "mimeapps.list");
    // Both schemes are tried in one list before the next list is opened, so a user's default for
    // http alone wins over a system default for https.
    for (const fs::path& list : lists) {
        auto defaults = section(list, "Default Applications");
        for (const char* scheme : schemes)
            if (auto b = firstOf(folders, entryList(defaults[scheme])))
                return b;
    }
    // Nobody chose: the opener takes the first entry that claims the links.
    for (const fs::path& d : folders.data) {
        auto cache = section(d / "applications" / "mimeinfo.cache", "MIME Cache");
        for (const char* scheme : schemes)
            if (auto b = firstOf(folders, entryList(cache[scheme])))
                return b;
    }
    std::error_code ec;
    if (folders.alternative.empty() || !fs::exists(folders.alternative, ec))
        return std::nullopt;
    const fs::path target = resolved(folders.alternative);
    for (const fs::path& d : folders.data)
        for (const auto& e : fs::directory_iterator(d / "applications", ec)) {
            if (e.path().extension() != ".desktop")
                continue;
            auto b = entry(folders, e.path().filename().string());
            if (b && resolved(b->exec[0]).filename() == target.filename())
                return b;
        }
    // No entry matches, so the link itself becomes the command. The empty name makes
    // browserLinkText fall back to "Web Browser".
    return WebBrowser{"", "", {folders.alternative.string(), "%u"}};
}

std::u16string browserLinkText(const std::optional<WebBrowser>& browser)
{
    return u"Download With " + (browser && !browser->name.empty() ? fromUtf8(browser->name) : u"Web Browser");
}

std::vector<std::string> execWords(std::string_view exec)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // Inside quotes a backslash escapes just these four characters; before another one it
            // is kept as text. Outside quotes it is an ordinary character.
            if (c == '\\' && i + 1 < exec.size() &&
                std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
                word.push_back(exec[++i]);
            else if (c == '"')
                quoted = false;
            else
                word.push_back(c);
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            // Set before the quote is looked at, so "" counts as a word though it has no
            // characters.
            inWord = true;
            if (c == '"')
                quoted = true;
            else
                word.push_back(c);
        }
    }
    // The last word has no blank after it to end it.
    if (inWord)
        words.push_back(word);
    return words;
}

std::optional<std::vector<std::string>> browserArguments(const WebBrowser& browser, std::u16string_view address)
{
    // The classic link's rule for what it hands on.
    const auto command = browserCommand(address);
    // The result serves only as the test of the address; the argument is built from the address
    // itself.
    if (!command)
        return std::nullopt;
    std::u16string shown(address);
    for (char16_t& c : shown)
        if (c == u'+')
            c = u' ';
    const std::string url = toUtf8(shown);
    std::vector<std::string> argv;
    bool placed = false;
    for (const std::string& w : browser.exec) {
        if (w == "%u" || w == "%U" || w == "%f" || w == "%F") {
            // The address goes in once: a second stand-alone code is dropped, not filled again.
            if (!placed)
                argv.push_back(url);
            placed = true;
            continue;
        }
        if (w.size() == 2 && w[0] == '%' && w[1] != '%')
            continue; // %i, %c, %k and the deprecated codes go
        std::string out;
        for (std::size_t i = 0; i < w.size(); ++i) {
            // A "%" at the very end of a word has no code after it and stays as text.
            if (w[i] != '%' || i + 1 >= w.size()) {
                out.push_back(w[i]);
                continue;
            }
            // Codes within a longer word are replaced in place: "--url=%u" becomes "--url=" and
            // the address, while "--title=%c" becomes "--title=".
            const char code = w[++i];
            if (code == '%') {
                out.push_back('%');
            } else if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
                out += url;
                placed = true;
            }
        }
        argv.push_back(out);
    }
    if (!placed)
        argv.push_back(url);
    return argv;
}

bool DetachedStarter::start(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    // posix_spawnp takes pointers to writable characters, hence the copy. It must not change once
    // the pointers are gathered, and must outlive the call.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // In a session of its own the browser is not hung up when the terminal of the caller closes.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // Failure comes back as the return value, not through errno. args[0] is looked up in PATH when
    // it has no slash.
    const int r = ::posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (r != 0)
        return false;
    // A child that nobody waits for would stay a zombie after it ends.
    reapInBackground(pid);
    return true;
}

} // namespace dl::window
