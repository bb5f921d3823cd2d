// The window's texts and command lines, and the shell-free program runner.
#include "downloader/Text.h"
#include "platform/services/ProgramRunner.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "window/Commands.h"
#include "window/Display.h"
#include "window/Opener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace dl;
using namespace dl::window;

// Units are steps of 1000, and a value must exceed the step to move up: 1000 stays in bytes, while
// 1001 becomes 1.001 and shows as "1 kb". Two decimals are kept at most and trailing zeros
// dropped. Ties go to the even hundredth, so 1005 gives 1 while 1015 and 1025 both give 1.02. Past
// gb there is no further unit, hence "4500 gb".
TEST(ByteCountText, UnitsStepOnlyAboveAThousand)
{
    struct Case {
        double n;
        // The decimal separator the caller wants; it shows only when a fraction is left.
        char16_t point;
        const char* text;
    } const cases[] = {
        {0, u'.', "0 bytes"},          {999, u'.', "999 bytes"},      {1000, u'.', "1000 bytes"},
        {1001, u'.', "1 kb"},          {1500, u'.', "1.5 kb"},        {1024, u'.', "1.02 kb"},
        {1005, u'.', "1 kb"},          {1015, u'.', "1.02 kb"},       {1025, u'.', "1.02 kb"},
        {1000000, u'.', "1000 kb"},    {1000001, u'.', "1 mb"},       {2500000, u'.', "2.5 mb"},
        {1000000000, u'.', "1000 mb"}, {2147483647, u'.', "2.15 gb"}, {4.5e12, u'.', "4500 gb"},
        {1500, u',', "1,5 kb"},        {2345678, u',', "2,35 mb"},    {100, u',', "100 bytes"},
        {12.25f, u'.', "12.25 bytes"}, {-5, u'.', "-5 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(byteCountText(c.n, c.point)), c.text) << c.n;
}

TEST(DisplayTexts, SpeedCaptionAndPercent)
{
    EXPECT_EQ(speedText(u"12.5 KB/S"), u"12.5 k/sec");
    // Each occurrence is replaced, not just the first.
    EXPECT_EQ(speedText(u"KB/SKB/S"), u"k/seck/sec");
    EXPECT_EQ(speedText(u"900 Bytes/S"), u"900 Bytes/S"); // the bytes-per-second form stays
    // The match is case-sensitive, so lower-case text passes through unchanged.
    EXPECT_EQ(speedText(u"1 kb/s"), u"1 kb/s");
    EXPECT_EQ(speedText(u""), u"");

    EXPECT_EQ(captionText(u"42%", u"a.zip"), u"42% Downloaded: a.zip");
    EXPECT_EQ(captionText(u"0%", u""), u"0% Downloaded: ");

    EXPECT_EQ(percentText(0, 100), u"0%");
    EXPECT_EQ(percentText(50, 100), u"50%");
    EXPECT_EQ(percentText(1, 8), u"12%"); // 12.5 to even
    EXPECT_EQ(percentText(3, 8), u"38%"); // 37.5 to even
    // Both floats round to 2147483648, so the ratio is exactly 1 despite the lost precision.
    EXPECT_EQ(percentText(2147483647.0f, 2147483647.0f), u"100%");
}

// PercentText carries state from call to call, so the risk is a stale text. The rows therefore
// change the value, the maximum or neither between calls. No text is spelled out: for a maximum of
// 0 the test asks only that both ways agree.
TEST(DisplayTexts, PercentTextKeptBetweenChunksIsTheTextOfEveryCall)
{
    // A bar's way through a download, with its steps that show the same
    // number, a step back, a maximum of 0 and a value past the maximum.
    struct Step {
        float value, maximum;
    };
    const Step steps[] = {{0, 100},
                          {0.4f, 100},
                          {0.5f, 100},
                          {1, 100},
                          {1.4f, 100},
                          {1.6f, 100},
                          {50, 100},
                          {50.5f, 100},
                          {51.5f, 100},
                          {30, 100},
                          {1, 8},
                          {3, 8},
                          {0, 0},
                          {5, 0},
                          {0, 100},
                          {150, 100},
                          {2147483647.0f, 2147483647.0f},
                          {100, 100},
                          {100, 100}};
    // Must stay outside the loop; a fresh object for each step would have no earlier text to get
    // wrong.
    PercentText kept;
    for (const Step& s : steps)
        EXPECT_EQ(kept.text(s.value, s.maximum), percentText(s.value, s.maximum)) << s.value << " of " << s.maximum;
}

// The second argument is the caption of the other button, and exactly "Close" stands for a
// completed download. Leave means the rule asks for no change to the button, which is not the same
// as Enable.
TEST(OpenRule, Mp3EnablesOpenOtherwiseOnlyAfterCompletion)
{
    EXPECT_EQ(openButtonRule(u"song.mp3", u"Cancel"), OpenButton::Enable);
    // The rule looks at the last three characters and needs no dot before them.
    EXPECT_EQ(openButtonRule(u"mp3", u"Cancel"), OpenButton::Enable);
    EXPECT_EQ(openButtonRule(u"song.MP3", u"Cancel"), OpenButton::Disable);
    EXPECT_EQ(openButtonRule(u"a.zip", u"Cancel"), OpenButton::Disable);
    EXPECT_EQ(openButtonRule(u"a.zip", u"Close"), OpenButton::Leave);
    EXPECT_EQ(openButtonRule(u"a.zip", u"close"), OpenButton::Disable);
    EXPECT_EQ(openButtonRule(u"", u"Cancel"), OpenButton::Disable);
}

// The verb picks the kind, start for Open and Explorer for Browse, and must be followed by a
// space, so "startx" is refused. The argument may be quoted or bare, and spaces after it are
// dropped. An unknown verb, an empty argument or a missing closing quote gives nullopt, so there
// is nothing to run.
TEST(CommandLines, ParsedIntoOneProgramAndOneArgument)
{
    using K = ProgramCommand::Kind;
    struct Case {
        const char16_t* line;
        std::optional<ProgramCommand> parsed;
    } const cases[] = {
        {u"start \"/d/My Downloaded Files/a b.zip\"", ProgramCommand{K::Open, u"/d/My Downloaded Files/a b.zip"}},
        {u"Explorer \"/d/My Downloaded Files\"", ProgramCommand{K::Browse, u"/d/My Downloaded Files"}},
        {u"start https://example.org/code", ProgramCommand{K::Open, u"https://example.org/code"}},
        {u"START  \"x\"  ", ProgramCommand{K::Open, u"x"}},
        // A quote inside the argument belongs to it: only the last one closes.
        {u"start \"http://h/\" ; rm -rf ~ ; \"\"", ProgramCommand{K::Open, u"http://h/\" ; rm -rf ~ ; \""}},
        {u"start \"unclosed", std::nullopt},
        {u"start \"\"", std::nullopt},
        {u"start ", std::nullopt},
        {u"cmd /c calc", std::nullopt},
        {u"startx \"a\"", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCommandLine(c.line), c.parsed) << toUtf8(c.line);
}

TEST(CommandLines, TheWindowsCommands)
{
    // These builders write the same start and Explorer forms that parseCommandLine reads, so a
    // change to the quoting has to be made on both sides.
    EXPECT_EQ(openFolderCommand(u"/p/My Downloaded Files"), u"Explorer \"/p/My Downloaded Files\"");
    EXPECT_EQ(openFileCommand(u"/p/My Downloaded Files", u"a.mp3"), u"start \"/p/My Downloaded Files/a.mp3\"");
    // Each plus becomes a space, and the quotes keep the result together as one argument.
    EXPECT_EQ(browserCommand(u"http://h/search?q=a+b+c"), u"start \"http://h/search?q=a b c\"");
    EXPECT_EQ(browserCommand(u"HTTPS://h/"), u"start \"HTTPS://h/\"");
    EXPECT_EQ(browserCommand(u"ftp://h/f"), u"start \"ftp://h/f\"");
    // Goes out unquoted, and takes a file address that browserCommand refuses.
    EXPECT_EQ(codePageCommand(u"file:///usr/share/doc/x/README.md"), u"start file:///usr/share/doc/x/README.md");
    // Anything but a web address is not handed on.
    for (const char16_t* address :
         {u"file:///etc/passwd", u"/usr/bin/xterm", u"javascript:alert(1)", u"", u"C:\\x.exe", u"smb://h/share", u"-h"})
        EXPECT_EQ(browserCommand(address), std::nullopt) << toUtf8(address);
}

// The real runners (the plain one, and the window's that waits for the
// opener's status) with a stand-in xdg-open on PATH that records its
// arguments: the hostile address arrives as one argument, and nothing in it
// runs.
TEST(DesktopRunner, StartsTheOpenerWithOneArgumentAndNoShell)
{
    dl::test::TempDir dir;
    const std::string record = dir.file("args");
    const std::string opener = dir.file("xdg-open");
    // The script writes to a .part file and renames it, so once the record exists it is complete.
    // Each argument gets its own brackets: an address split in two would read [a][b].
    dl::test::writeFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + record +
                                    ".part'\n"
                                    "mv '" +
                                    record + ".part' '" + record + "'\n");
    ::chmod(opener.c_str(), 0755);
    // The stand-in first on PATH, and the working folder where a shell would
    // create the files; both put back however the test ends.
    struct Restore {
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        std::filesystem::path cwd = std::filesystem::current_path();
        // Also runs when an ASSERT returns early. It is declared after dir and so destroyed before
        // it, which moves the working folder out of the temporary directory before that goes away.
        ~Restore()
        {
            ::setenv("PATH", path.c_str(), 1);
            std::filesystem::current_path(cwd);
        }
    } restore;
    ::setenv("PATH", (dir.path().string() + ":" + restore.path).c_str(), 1);
    std::filesystem::current_path(dir.path());

    // Each pwned file belongs to one piece of shell syntax: a closed quote with a semicolon, $( ),
    // backticks, and a quote followed by &&. A file that turns up tells which one was interpreted.
    const std::string hostile = "http://h/\"; touch pwned1; \"$(touch pwned2)`touch pwned3`'&&touch pwned4";
    DesktopRunner plain;
    DesktopOpener watched;
    // The casts give both list elements one type; without them the braced list could not be
    // deduced.
    for (ProgramRunner* runner : {static_cast<ProgramRunner*>(&plain), static_cast<ProgramRunner*>(&watched)}) {
        // Without this the second runner's wait would end at once on the first runner's record.
        std::filesystem::remove(record);
        ASSERT_TRUE(runner->run(u"start \"" + fromUtf8(hostile) + u"\"", windowStyle::kHidden));
        // The opener runs as a process of its own, so its record may appear after run() has
        // returned.
        ASSERT_TRUE(dl::test::eventually([&] { return std::filesystem::exists(record); }))
            << "the stand-in opener did not run";

        EXPECT_EQ(dl::test::readFile(record), "[" + hostile + "]");
        // Checked after the record exists, when the opener has already had its argument.
        for (const char* f : {"pwned1", "pwned2", "pwned3", "pwned4"})
            EXPECT_FALSE(std::filesystem::exists(dir.path() / f)) << f;
        // The verb is neither start nor Explorer, so run() must report failure.
        EXPECT_FALSE(runner->run(u"rm -rf /", windowStyle::kHidden));
    }
}

// The failed start has to come back to the caller as false, although the program would have run
// detached.
TEST(DesktopRunner, ReportsAProgramThatCannotStart) { EXPECT_FALSE(spawnDetached("/nonexistent/xdg-open", "x")); }
