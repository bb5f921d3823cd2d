// The user's web browser, for the window's browser link: the desktop entry
// the desktop's own rules make the default for web links (never Fetchpane's
// own), its name and its command line, and starting it on one address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dl::window {

struct WebBrowser {
    std::string desktopId; // "firefox-esr.desktop"; empty for the x-www-browser alternative alone
    std::string name; // the entry's Name: "Firefox ESR"
    std::vector<std::string> exec; // its Exec line in words, field codes and all
};

// The folders the freedesktop.org rules read, from the environment (XDG_*
// with their defaults under HOME) or as a test gives them.
struct DesktopFolders {
    std::vector<std::filesystem::path> config; // $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS
    std::vector<std::filesystem::path> data; // $XDG_DATA_HOME, then $XDG_DATA_DIRS
    std::filesystem::path alternative; // Debian's x-www-browser link
    static DesktopFolders fromEnvironment();
};

// The web browser: the first entry for x-scheme-handler/https or http in
// the [Default Applications] of the mimeapps.list files, else the first
// that an applications folder's mimeinfo.cache lists (as xdg-open picks
// when nobody chose), else the entry whose program Debian's x-www-browser
// names. Fetchpane's own entry and entries that are gone are passed over.
std::optional<WebBrowser> defaultWebBrowser(const DesktopFolders& folders);

// "Download With " and the browser's name, or "Download With Web Browser".
std::u16string browserLinkText(const std::optional<WebBrowser>& browser);

// The browser's command line for `address`, from its Exec words: %u, %U,
// %f and %F become the address (which is appended when none is there), %%
// is "%", the other field codes go. The address as the classic link hands
// it on: a web address alone (http, https, ftp), every "+" as " ".
// nullopt for any other address.
std::optional<std::vector<std::string>> browserArguments(const WebBrowser& browser, std::u16string_view address);

// The words of an Exec value, by the desktop entry rules: blanks separate
// them; a double-quoted word keeps its blanks, with \", \`, \$ and \\ escapes.
std::vector<std::string> execWords(std::string_view exec);

// Starts a program with its arguments, no shell, and returns at once.
class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    // False when it could not be started.
    virtual bool start(const std::vector<std::string>& argv) = 0;
};

// posix_spawnp in a session of its own; the child is waited for off the
// caller's thread.
class DetachedStarter : public ProgramStarter {
public:
    bool start(const std::vector<std::string>& argv) override;
};

} // namespace dl::window
