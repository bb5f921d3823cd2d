// fetchpane-open: what it hands over, how it writes the hand-off file, and
// the program itself in a prefix of its own beside a stand-in window that
// records what it found when it was started.
#include "support/CaseName.h"
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "window/HandOffWriter.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

using namespace dl::test;
using namespace dl::window;
namespace fs = std::filesystem;

namespace {

using dl::test::PrintTo;

// One address and the verdict expected of addressProblem, which returns an empty string for an
// accepted address and the reason otherwise.
struct AddressCase {
    const char* name;
    const char* url;
    bool accepted;
    // Empty for accepted rows. Every string contains the empty one, so for those rows the check on
    // emptiness alone decides.
    const char* why; // part of the refusal
};
const AddressCase kAddresses[] = {
    {"Http", "http://example.com/a.zip", true, ""},
    {"HttpsWithPortAndQuery", "https://example.com:8443/get?id=1#x", true, ""},
    {"SchemeInCapitals", "HTTPS://example.com/", true, ""},
    {"UserAndPassword", "https://ann:pw@example.com/f", true, ""},
    {"Ftp", "ftp://example.com/a.zip", false, "not an http or https address"},
    {"File", "file:///etc/passwd", false, "not an http or https address"},
    {"NoScheme", "example.com/a.zip", false, "not an http or https address"},
    {"SchemeAlone", "http://", false, "names no server"},
    {"PortWithoutHost", "http://:80/a", false, "names no server"},
    {"LineBreak", "http://example.com/a\r\nFLE:evil", false, "control character"},
    {"Tab", "http://example.com/a\tb", false, "control character"},
};

struct AddressTable : ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, OnlyHttpAndHttpsAddressesWithAServerAreHandedOver)
{
    const std::string why = addressProblem(GetParam().url);
    EXPECT_EQ(why.empty(), GetParam().accepted) << why;
    EXPECT_THAT(why, ::testing::HasSubstr(GetParam().why));
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressTable, ::testing::ValuesIn(kAddresses), dl::test::RowName());

struct NameCase {
    const char* name;
    const char* url;
    const char* file;
};
// Percent-encoding is decoded where the result is still a plain name: "%20" becomes a blank, while
// "%2F" and "%0D%0A" stay encoded, since they would become a separator or a line break. An empty
// last segment or ".." falls back to "index.html".
const NameCase kNames[] = {
    {"LastSegment", "https://example.com/files/report.pdf", "report.pdf"},
    {"QueryAndFragmentDropped", "https://example.com/a.iso?token=1#top", "a.iso"},
    {"PercentDecoded", "https://example.com/my%20file.txt", "my file.txt"},
    {"DecodedSlashKeptEncoded", "https://example.com/a%2Fb", "a%2Fb"},
    {"DecodedLineBreakKeptEncoded", "https://example.com/a%0D%0Ab", "a%0D%0Ab"},
    {"FolderAddress", "https://example.com/files/", "index.html"},
    {"ServerAlone", "https://example.com", "index.html"},
    {"DotDot", "https://example.com/a/..", "index.html"},
};

struct NameTable : ::testing::TestWithParam<NameCase> {};

TEST_P(NameTable, AnAddressGivesAPlainFileName)
{
    EXPECT_EQ(defaultFileName(GetParam().url), GetParam().file);
    // Ties the two functions together: a name derived from an address has to pass the check that
    // is applied to names.
    EXPECT_EQ(fileNameProblem(defaultFileName(GetParam().url)), "");
}

INSTANTIATE_TEST_SUITE_P(Names, NameTable, ::testing::ValuesIn(kNames), dl::test::RowName());

TEST(FileNames, AGivenNameIsANameInTheDownloadFolder)
{
    // A file name holds 255 bytes, whatever characters they make.
    std::string e255, e256;
    for (int i = 0; i < 127; ++i)
        e255 += "\xc3\xa9"; // é
    e256 = e255 + "\xc3\xa9";
    e255 += "x";
    for (const std::string& ok :
         {std::string("a.bin"), std::string("with blank.txt"), std::string(".hidden"), std::string(255, 'n'), e255})
        EXPECT_EQ(fileNameProblem(ok), "") << ok;
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string(".."), std::string("sub/a.bin"), std::string("/tmp/a.bin"),
          std::string("a\\b"), std::string("a\nb"), std::string(256, 'n'), e256})
        EXPECT_NE(fileNameProblem(bad), "") << bad;
    EXPECT_THAT(fileNameProblem(std::string(100000, 'n')),
                ::testing::HasSubstr("100000 bytes long; a file name holds at most 255"));
    // An address whose last part is too long for a name gives the default one.
    EXPECT_EQ(defaultFileName("https://example.com/" + std::string(300, 'n')), "index.html");
}

TEST(HandOffWriter, WritesTheFileInOneStepForItsUserAloneAndNeverThroughALink)
{
    TempDir dir;
    const std::string victim = dir.file("victim");
    writeFile(victim, "keep");
    // The link sits at the very name the writer uses. Opening that name for writing would follow
    // it and overwrite the victim.
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("DINFO.tmp").c_str()), 0);
    const std::string bytes = handOffBytes("http://h/a", "a", "ann");
    EXPECT_EQ(bytes, "Written by fetchpane-open\r\nURL:http://h/a\r\nFLE:a\r\nUSR:ann\r\n");

    // With a wait of zero the entry already there is replaced at once instead of being left for a
    // window to take.
    const HandOffWritten w = writeHandOffFile(dir.path(), bytes, std::chrono::milliseconds(0));
    EXPECT_TRUE(w.replacedWaiting); // the link was where a waiting hand-off would be
    EXPECT_EQ(readFile(victim), "keep");
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a surviving link and report the victim as
    // a regular file.
    ASSERT_EQ(::lstat(w.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(w.path), bytes);
    EXPECT_THAT(hiddenFiles(dir.path()), ::testing::IsEmpty()) << "a temporary file stayed";
}

// Two launches in quick succession: the second waits until the first
// window has taken its hand-off, so each window gets its own download.
TEST(HandOffWriter, AWaitingHandOffIsLeftForItsWindowToTake)
{
    TempDir dir;
    const fs::path handOff = dir.path() / "DINFO.tmp";
    writeFile(handOff, "first");
    // The window takes the earlier file once the writer has its own ready.
    std::thread window([&] {
        // The writer's hidden temporary file is the signal that it has reached the point of
        // finding the name occupied. Moving the first file away before that would let the test
        // pass without any waiting.
        eventually([&] { return !hiddenFiles(dir.path()).empty(); });
        fs::rename(handOff, dir.path() / "taken");
    });
    // The minute is an upper bound; the writer goes on when the name becomes free.
    const HandOffWritten w = writeHandOffFile(dir.path(), "second", std::chrono::seconds(60));
    // Joined before the checks, so the rename is finished when "taken" is read, and because
    // destroying a joinable std::thread ends the process.
    window.join();
    // False tells that the first hand-off was taken away by its window rather than overwritten.
    EXPECT_FALSE(w.replacedWaiting);
    EXPECT_EQ(readFile(dir.file("taken")), "first");
    EXPECT_EQ(readFile(handOff), "second");
}

TEST(HandOffWriter, AFolderThatCannotBeWrittenIsAnErrorNamingIt)
{
    TempDir dir;
    // The inner catch examines the message, then rethrows so that EXPECT_THROW can still check the
    // type. Without the rethrow the macro would see no exception and fail.
    EXPECT_THROW(
        try {
            writeHandOffFile(dir.path() / "missing", "x", std::chrono::milliseconds(0));
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr((dir.path() / "missing").string()));
            throw;
        },
        std::runtime_error);
}

// The launcher in a prefix's bin/ (so it and its window count as
// installed), beside a stand-in Fetchpane that copies the hand-off file it
// finds and ends, or with HOLD naming a FIFO, ends once a line comes
// through it (a minute at most).
struct Launcher : ::testing::Test {
    // Must stay the first member: the initialisers of the paths below call it, and members are
    // initialised in order of declaration.
    TempDir dir;
    std::string bin = dir.file("prefix/bin");
    std::string data = dir.file("data"), record = dir.file("record");

    void SetUp() override
    {
        fs::create_directories(bin);
        fs::copy_file(FETCHPANE_OPEN, bin + "/fetchpane-open");
        // The record holds the copied hand-off followed by the argument count. It is renamed into
        // place last, after the ".fds" file is written, so its existence means both are complete.
        // "$$" remains the script's own process id inside the substitution, so readlink shows the
        // window's descriptors, not the pipe of the substitution. STATUS sets the exit code.
        writeFile(bin + "/Fetchpane", "#!/bin/sh\n"
                                      "cp \"$XDG_DATA_HOME/Fetchpane/DINFO.tmp\" \"$RECORD.part\" 2>/dev/null\n"
                                      "echo \"$#\" >> \"$RECORD.part\"\n"
                                      "fds=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$RECORD.fds\"\n"
                                      "mv \"$RECORD.part\" \"$RECORD\"\n"
                                      "[ -z \"$HOLD\" ] || timeout 60 sh -c 'read line < \"$0\"' \"$HOLD\"\n"
                                      ": > \"$RECORD.ended\"\n"
                                      "exit \"${STATUS:-0}\"\n");
        ::chmod((bin + "/Fetchpane").c_str(), 0755);
    }
    RunResult launch(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        args.insert(args.begin(), bin + "/fetchpane-open");
        // insert leaves keys that are already present alone, so values passed by a test win over
        // these defaults.
        env.insert({{"XDG_DATA_HOME", data}, {"RECORD", record}, {"QT_QPA_PLATFORM", "offscreen"}});
        return runProcess(args, env, std::chrono::seconds(60));
    }
};

TEST_F(Launcher, WritesTheHandOffWhereTheInstalledWindowReadsItStartsItAndReturns)
{
    const std::string hold = dir.file("hold");
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    const RunResult r = launch({"https://example.com/files/report.pdf", "saved.pdf"}, {{"HOLD", hold}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // Returned while the window runs: it ends only when released.
    ASSERT_TRUE(eventually([&] { return fs::exists(record); })) << "the window was not started";
    EXPECT_FALSE(fs::exists(record + ".ended")) << "the window ended before it was released";
    const std::string seen = readFile(record);
    EXPECT_THAT(seen, ::testing::StartsWith("Written by fetchpane-open\r\nURL:https://example.com/files/report.pdf\r\n"
                                            "FLE:saved.pdf\r\nUSR:"));
    EXPECT_THAT(seen, ::testing::EndsWith("\r\n0\n")) << "the window takes no arguments";
    EXPECT_FALSE(fs::exists(bin + "/DINFO.tmp")) << "an installed window's hand-off is in the user's folder";
    // The line waits in the FIFO, held open here, until the window opens it.
    const int release = ::open(hold.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(release, 0);
    EXPECT_EQ(::write(release, "\n", 1), 1);
    // The descriptor is closed only after this wait, because an unread line is lost once nobody
    // holds the FIFO open.
    EXPECT_TRUE(eventually([&] { return fs::exists(record + ".ended"); })) << "the released window did not end";
    ::close(release);
}

TEST_F(Launcher, WithWaitItEndsWithTheWindowAndItsStatus)
{
    // No file name is given, so the FLE line has to come from the address: "a.iso".
    const RunResult r = launch({"--wait", "http://example.com/a.iso"}, {{"STATUS", "3"}});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_THAT(readFile(record), ::testing::HasSubstr("\r\nFLE:a.iso\r\n"));
}

// Started with standard output and error closed (as a desktop may start
// it), the launcher hands its window /dev/null there, not a file of its own.
TEST_F(Launcher, TheWindowGetsDevNullOnClosedStandardDescriptors)
{
    // The shell closes descriptors 1 and 2 and then replaces itself with the launcher, passed as
    // "$0", so the status is the launcher's own. A newly opened file takes the lowest free
    // descriptor, which is how one of the launcher's files could otherwise end up as the window's
    // output.
    const RunResult r =
        runProcess({"/bin/sh", "-c", "exec \"$0\" --wait http://example.com/a >&- 2>&-", bin + "/fetchpane-open"},
                   {{"XDG_DATA_HOME", data}, {"RECORD", record}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(readFile(record), ::testing::HasSubstr("\r\nFLE:a\r\n"));
    // readlink prints one line per descriptor, standard output first and standard error second.
    EXPECT_EQ(readFile(record + ".fds"), "/dev/null\n/dev/null\n");
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::string says;
};

TEST_F(Launcher, RefusesWhatItCannotHandOverAndStartsNothing)
{
    const Refusal refusals[] = {
        {"an ftp address", {"ftp://example.com/a.zip"}, "ftp://example.com/a.zip: not an http or https address"},
        {"a file address", {"file:///etc/passwd", "p"}, "not an http or https address"},
        {"a line break", {"http://example.com/a\nFLE:x"}, "control character"},
        {"a folder in the name", {"http://example.com/a", "../a"}, "../a: "},
        {"a second address", {"http://example.com/a", "http://example.com/b", "c"}, "too many arguments"},
        {"no address and nobody to ask", {}, "no address given"},
        {"an unknown option", {"--bogus", "http://example.com/a"}, "unknown option --bogus"},
        // Refused with a short quote of it, not the window's "File name too long" later.
        {"a name too long for a file",
         {"http://example.com/a", std::string(100000, 'n')},
         "fetchpane-open: " + std::string(60, 'n') +
             "...: the file name is 100000 bytes long; a file name holds at most 255"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        const RunResult r = launch(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, ::testing::HasSubstr(c.says));
        EXPECT_FALSE(fs::exists(data + "/Fetchpane/DINFO.tmp"));
    }
    EXPECT_FALSE(fs::exists(record)) << "a window was started";
}

// A data folder the user may not write in: the message names that folder
// and the reason, not "No such file or directory" for the one it could not make.
TEST_F(Launcher, AnUnwritableDataFolderIsNamedWithTheReason)
{
    fs::create_directories(data);
    ::chmod(data.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755); // the unprivileged user reaches the launcher and the folder
    std::vector<std::string> args = {bin + "/fetchpane-open", "http://example.com/a.bin"};
    if (::geteuid() == 0) // root writes every folder: the launcher runs as nobody
        args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    const RunResult r =
        runProcess(args, {{"XDG_DATA_HOME", data}, {"RECORD", record}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr("the hand-off file could not be written: cannot create the folder " + data +
                                            "/Fetchpane: Permission denied"));
    EXPECT_FALSE(fs::exists(record)) << "a window was started";
}

TEST_F(Launcher, AWindowThatCannotStartLeavesNoHandOff)
{
    ::chmod((bin + "/Fetchpane").c_str(), 0644);
    // The file is there but not executable, and is reported the same way as a missing one.
    RunResult r = launch({"http://example.com/a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr("Fetchpane is not beside this program"));
    // Started but not a program the system can run.
    ::chmod((bin + "/Fetchpane").c_str(), 0755);
    // The bytes begin like an ELF program but are not one, so the permission check passes and the
    // start itself fails. The literal is split because "E" is a hex digit and would otherwise be
    // read as part of the "\x7f" escape.
    writeFile(bin + "/Fetchpane", "\x7f"
                                  "ELF nonsense");
    r = launch({"http://example.com/a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr("Fetchpane could not be started"));
    // Looked at after both failed launches, so a hand-off left by either one would show; a later
    // window could take it for its own.
    EXPECT_FALSE(fs::exists(data + "/Fetchpane/DINFO.tmp"));
}

} // namespace
