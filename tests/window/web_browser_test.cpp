// The window's browser link: which browser is the user's, by the desktop's
// own files, never Fetchpane's entry; and the browser's command line.
#include "support/TempDir.h"
#include "downloader/Text.h"
#include "window/WebBrowser.h"

#include <gmock/gmock.h>

#include <filesystem>

using namespace dl::window;
using dl::test::TempDir;
using dl::test::writeFile;
namespace fs = std::filesystem;

namespace {

// The choice of the browser is tested on desktop files written into a temporary folder, and its
// command line on fixed Exec lines. entry() makes the text of one desktop file; its Name[de] line
// gives away a reader that takes the wrong name, and whatever is passed as more must end its own
// lines. The first test sends each row through defaultWebBrowser() and browserLinkText(), the
// second through execWords() and browserArguments().
std::string entry(const std::string& name, const std::string& exec, const std::string& more = "")
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Anders\nExec=" + exec + "\n" + more;
}

TEST(WebBrowser, IsTheDesktopsDefaultForWebLinksAndNeverFetchpane)
{
    struct Case {
        const char* name;
        std::string mimeapps; // the user's mimeapps.list
        std::string cache; // /usr/share/applications/mimeinfo.cache
        bool alternative; // Debian's x-www-browser leads to firefox-esr
        const char* found; // the entry's Name; nullptr: none
    };
    // The rows fix the order of the search: where mimeapps.list and mimeinfo.cache both name a
    // browser, the user's list wins, and the alternative serves when neither gives one. The first
    // row uses the https key alone and the others http, so either must count.
    const Case cases[] = {
        {"TheUsersChoice", "[Default Applications]\nx-scheme-handler/https=firefox-esr.desktop\n",
         "[MIME Cache]\nx-scheme-handler/https=chromium.desktop;\n", false, "Firefox ESR"},
        {"FetchpaneChosenEarlierIsPassedOver",
         "[Default Applications]\nx-scheme-handler/http=fetchpane.desktop;chromium.desktop;\n", "", false,
         "Chromium Web Browser"},
        {"AnEntryThatIsGoneIsPassedOver", "[Default Applications]\nx-scheme-handler/http=gone.desktop\n",
         "[MIME Cache]\nx-scheme-handler/http=firefox-esr.desktop;\n", false, "Firefox ESR"},
        {"OtherSectionsAreNotDefaults", "[Added Associations]\nx-scheme-handler/http=chromium.desktop\n",
         "[MIME Cache]\nx-scheme-handler/http=fetchpane.desktop;firefox-esr.desktop;\n", false, "Firefox ESR"},
        {"AHiddenEntryIsNone", "[Default Applications]\nx-scheme-handler/http=hidden.desktop\n", "", false, nullptr},
        {"DebiansAlternative", "", "[MIME Cache]\nx-scheme-handler/http=fetchpane.desktop;\n", true, "Firefox ESR"},
        {"NoneKnown", "", "[MIME Cache]\nx-scheme-handler/http=fetchpane.desktop;\n", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so that a list or cache written for one row cannot answer for
        // the next.
        TempDir dir;
        const std::string apps = dir.file("usr/share/applications"), bin = dir.file("usr/bin");
        fs::create_directories(apps);
        fs::create_directories(bin);
        fs::create_directories(dir.file("config"));
        // This Exec names the file that the x-www-browser link leads to, which is what ties the
        // alternative to this entry.
        writeFile(apps + "/firefox-esr.desktop", entry("Firefox ESR", bin + "/firefox-esr %u"));
        writeFile(apps + "/chromium.desktop", entry("Chromium Web Browser", "/usr/bin/chromium %U"));
        writeFile(apps + "/fetchpane.desktop", entry("Fetchpane", "fetchpane-open %u"));
        writeFile(apps + "/hidden.desktop", entry("Hidden", "/usr/bin/hidden %u", "Hidden=true\n"));
        writeFile(bin + "/firefox-esr", "");
        // An empty text stands for no file at all, so these rows also cover a desktop without the
        // list or the cache.
        if (!c.mimeapps.empty())
            writeFile(dir.file("config/mimeapps.list"), c.mimeapps);
        if (!c.cache.empty())
            writeFile(apps + "/mimeinfo.cache", c.cache);
        // The data folder is named but not created here: a missing folder must not end the search.
        DesktopFolders folders{{dir.file("config")}, {dir.file("data"), dir.file("usr/share")}, {}};
        if (c.alternative) {
            fs::create_symlink(bin + "/firefox-esr", dir.file("x-www-browser"));
            folders.alternative = dir.file("x-www-browser");
        }
        const auto b = defaultWebBrowser(folders);
        ASSERT_EQ(b.has_value(), c.found != nullptr) << (b ? b->desktopId : "");
        // With no browser found, the link falls back to the general words "Web Browser".
        EXPECT_EQ(browserLinkText(b), u"Download With " + dl::fromUtf8(c.found ? c.found : "Web Browser"));
        if (b) {
            EXPECT_NE(b->desktopId, "fetchpane.desktop");
        }
    }
}

TEST(WebBrowser, ItsCommandLineTakesTheAddressInItsFieldCode)
{
    struct Case {
        const char* name;
        const char* exec;
        const char* address;
        std::vector<std::string> argv; // empty: not handed on
    };
    // In OtherCodesGo, %i disappears as a word, %c leaves "--class=" behind, %u becomes the
    // address and %% a single percent sign. The address with quotes and semicolons stays one
    // argument, since the result is a list of words and not a line for a shell.
    const Case cases[] = {
        {"FieldCode",
         "/usr/lib/firefox-esr/firefox-esr %u",
         "https://h/a",
         {"/usr/lib/firefox-esr/firefox-esr", "https://h/a"}},
        {"ListFieldCode", "chromium --incognito %U", "http://h/a", {"chromium", "--incognito", "http://h/a"}},
        {"NoFieldCodeAppends", "x-www-browser", "http://h/a", {"x-www-browser", "http://h/a"}},
        {"OtherCodesGo",
         "browser %i --class=%c %u %%done",
         "http://h/a",
         {"browser", "--class=", "http://h/a", "%done"}},
        {"QuotedWords",
         R"("/opt/My Browser/run" --name "say \"hi\"" %u)",
         "http://h/a",
         {"/opt/My Browser/run", "--name", "say \"hi\"", "http://h/a"}},
        {"PlusAsBlank", "b %u", "http://h/?q=one+two", {"b", "http://h/?q=one two"}},
        {"AHostileAddressIsOneWord", "b %u", "http://h/\"; rm -rf ~; $(id)", {"b", "http://h/\"; rm -rf ~; $(id)"}},
        {"NoWebAddress", "b %u", "/usr/bin/xterm", {}},
        {"FileAddress", "b %u", "file:///etc/passwd", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // execWords() splits and unquotes the line without knowing the address; browserArguments()
        // puts that in afterwards.
        const WebBrowser b{"b.desktop", "B", execWords(c.exec)};
        const auto argv = browserArguments(b, dl::fromUtf8(c.address));
        // No words in the row means a refusal: the result must be absent, not an empty list.
        if (c.argv.empty()) {
            EXPECT_FALSE(argv);
        } else {
            // A missing result is compared as an empty list, so the row fails with a message
            // instead of reading a value that is not there.
            EXPECT_EQ(argv.value_or(std::vector<std::string>{}), c.argv);
        }
    }
}

} // namespace
