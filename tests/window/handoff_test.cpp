// The hand-off and settings files, as small files on disk.
#include "window/HandOff.h"
#include "window/HandOffWriter.h"

#include "downloader/Text.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

using namespace dl::window;
using dl::test::TempDir;
namespace fs = std::filesystem;

namespace {

using dl::test::PrintTo;

// An absent value becomes "<unset>", so a failed comparison can tell a key that never set its
// field from one that set it to the empty string. The table below needs both outcomes.
std::string narrow(const std::optional<std::u16string>& s) { return s ? dl::toUtf8(*s) : std::string("<unset>"); }

// One whole file as raw bytes and the three texts expected from it. The user text is expected with
// its "Current User: " prefix, because the reader stores the finished label text and not the bare
// name.
struct HandOffCase {
    const char* name;
    std::string bytes;
    std::string url, file, user; // "<unset>": the label keeps its text
};

const HandOffCase kHandOffCases[] = {
    {"ordinary", "launcher\r\nURL:http://h/a.zip\r\nFLE:a.zip\r\nUSR:ann\r\n", "http://h/a.zip", "a.zip",
     "Current User: ann"},
    {"first line is never read", "URL:http://first/\r\nFLE:x\r\n", "<unset>", "x", "<unset>"},
    {"empty file", "", "<unset>", "<unset>", "<unset>"},
    {"other case and leading blank ignored", "x\r\nurl:http://a/\r\n URL:http://b/\r\nUrl:c\r\n", "<unset>", "<unset>",
     "<unset>"},
    {"any fourth character is dropped", "x\r\nURL=http://h/\r\n", "http://h/", "<unset>", "<unset>"},
    {"no separator loses the first character", "x\r\nURLhttp://h/\r\n", "ttp://h/", "<unset>", "<unset>"},
    {"exactly the key changes nothing", "x\r\nURL:http://h/\r\nURL\r\n", "http://h/", "<unset>", "<unset>"},
    {"the key and one character empties it", "x\r\nURL:http://h/\r\nURL:\r\n", "", "<unset>", "<unset>"},
    {"the last line wins", "x\r\nFLE:one.bin\r\nFLE:two.bin\r\n", "<unset>", "two.bin", "<unset>"},
    {"folder part cut at backslash", "x\r\nFLE:C:\\dl\\sub\\f.iso\r\n", "<unset>", "f.iso", "<unset>"},
    {"folder part cut at slash", "x\r\nFLE:../../etc/passwd\r\n", "<unset>", "passwd", "<unset>"},
    {"value kept with its blanks", "x\r\nUSR: two  words \r\n", "<unset>", "<unset>", "Current User:  two  words "},
    {"last line without a line end", "x\r\nFLE:tail.bin", "<unset>", "tail.bin", "<unset>"},
    {"LF only", "x\nURL:http://h/\nFLE:f.bin\n", "http://h/", "f.bin", "<unset>"},
    {"CR only", "x\rURL:http://h/\rFLE:f.bin\r", "http://h/", "f.bin", "<unset>"},
    {"mixed line ends", "x\r\n\rURL:http://h/\n\nFLE:f.bin", "http://h/", "f.bin", "<unset>"},
    {"Windows-1252 bytes", "x\r\nFLE:caf\xE9 \x80\x93.txt\r\nUSR:J\xFCrgen\r\n", "<unset>",
     "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C.txt", "Current User: J\xC3\xBCrgen"},
    {"UTF-8 bytes", "x\r\nFLE:caf\xC3\xA9.txt\r\n", "<unset>", "caf\xC3\xA9.txt", "<unset>"},
};

// Carries no state. It only ties the row type to the parameterised test, which makes a fresh
// folder for each row.
class HandOffFile : public ::testing::TestWithParam<HandOffCase> {};

} // namespace

TEST_P(HandOffFile, PutsTheKeyLinesInPlaceAndIsDeleted)
{
    TempDir dir;
    const auto path = dir.path() / kHandOffName;
    dl::test::writeFile(path.string(), GetParam().bytes);
    // The hand-off is taken into a local of its own, since the result that ReadHandOff returns is
    // gone at the end of this statement. The assertion after it must stop the test, because the
    // checks below dereference the optional.
    const auto h = ReadHandOff(path).handOff;
    ASSERT_TRUE(h);
    EXPECT_EQ(narrow(h->CurURL), GetParam().url);
    EXPECT_EQ(narrow(h->CurFile), GetParam().file);
    EXPECT_EQ(narrow(h->CurUSER), GetParam().user);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "LF only"
// becomes "LF_only". Two rows whose names differ only in punctuation or blanks would collide here,
// so new rows need names that stay distinct.
INSTANTIATE_TEST_SUITE_P(Cases, HandOffFile, ::testing::ValuesIn(kHandOffCases), [](const auto& row) {
    std::string n = row.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

// The result has three outcomes: a hand-off, a refusal with its reason, or neither. A missing file
// is the third, and so is a missing folder, so a caller can tell "nothing to do" from "something
// is there that cannot be used".
TEST(HandOff, AbsentFileIsReportedAndNothingIsDeleted)
{
    TempDir dir;
    for (const auto& path : {dir.path() / kHandOffName, dir.path() / "no-such-folder" / kHandOffName}) {
        const HandOffRead r = ReadHandOff(path);
        EXPECT_FALSE(r.handOff || r.refusal) << path;
    }
}

namespace {

// Names others can create in a shared folder, made at `path`: each is
// refused with its reason, named, and left as it was found.
struct PlantedCase {
    const char* name;
    // Called with the full path the reader will be given. The folder above it exists by then, and
    // the entry itself does not.
    std::function<void(const fs::path&)> make;
    const char* reason;
    bool asUserOnly = false; // root reads a file of any mode
};

// Shared by the hand-off and the settings tests below. Each reason is therefore only the tail of
// the message, and each test puts its own opening words and the path before it.
const PlantedCase kPlantedCases[] = {
    {"folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder, not a regular file"},
    {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is a FIFO, not a regular file"},
    {"socket",
     [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         // The name must be strictly shorter than the array, because the strcpy below also writes
         // the closing NUL. A long temporary folder path fails here and does not overrun the
         // address.
         ASSERT_LT(p.string().size(), sizeof a.sun_path);
         std::strcpy(a.sun_path, p.c_str());
         // Binding is what creates the entry in the folder. Closing the descriptor does not remove
         // it, so a socket still lies at the path when the reader comes.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         ::close(fd);
     },
     "it is a socket, not a regular file"},
    {"link to a file",
     [](const fs::path& p) {
         // The target would be valid for both readers: it has an address for the hand-off and
         // CLS:1 for the settings. If either reader followed the link it would succeed, and its
         // test would notice.
         dl::test::writeFile(p.string() + ".real", "launcher\r\nURL:http://h/\r\nFLE:a.bin\r\nCLS:1\r\n");
         // A relative link target is resolved from the link's own folder, so the bare file name is
         // enough.
         fs::create_symlink(p.filename().string() + ".real", p);
     },
     "it is a symbolic link"},
    {"link to nothing", [](const fs::path& p) { fs::create_symlink("nothing-here", p); }, "it is a symbolic link"},
    {"link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, "it is a symbolic link"},
    {"no read permission",
     [](const fs::path& p) {
         dl::test::writeFile(p.string(), "launcher\r\nURL:http://h/\r\n");
         ::chmod(p.c_str(), 0);
     },
     "it cannot be read: Permission denied", true},
};

// What lies at a name: its type, and a link's target.
std::string entryAt(const fs::path& p)
{
    // symlink_status looks at the link itself. Following it would fail for the loop and report the
    // dangling link as not found, and the comparison before and after would say little.
    std::error_code ec;
    const auto s = fs::symlink_status(p, ec);
    return std::to_string(static_cast<int>(s.type())) +
           (fs::is_symlink(s) ? " -> " + fs::read_symlink(p, ec).string() : "");
}

} // namespace

TEST(HandOff, WhatIsNoRegularFileIsRefusedByNameAndLeftAsItIs)
{
    for (const PlantedCase& c : kPlantedCases) {
        SCOPED_TRACE(c.name);
        // Root can read the file in spite of its mode, so the expected refusal would not come. The
        // row is passed over with continue because GTEST_SKIP would end the test for the remaining
        // rows too.
        if (c.asUserOnly && ::geteuid() == 0)
            continue;
        TempDir dir;
        const auto path = dir.path() / kHandOffName;
        c.make(path);
        const std::string before = entryAt(path);
        // Counted after the entry is made, because the rows differ: the link to a file leaves two
        // entries, the others one. The count is compared again after the read.
        const auto entries = std::distance(fs::directory_iterator(dir.path()), {});

        const HandOffRead r = ReadHandOff(path);
        EXPECT_FALSE(r.handOff);
        ASSERT_TRUE(r.refusal);
        EXPECT_EQ(dl::toUtf8(*r.refusal),
                  "Fetchpane cannot use the hand-off file " + path.string() + ": " + c.reason + ".");
        EXPECT_EQ(entryAt(path), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), entries) << "a hidden copy was left";
    }
}

TEST(Settings, WhatIsNoRegularFileIsRefusedByNameAndTheStateStays)
{
    for (const PlantedCase& c : kPlantedCases) {
        SCOPED_TRACE(c.name);
        if (c.asUserOnly && ::geteuid() == 0)
            continue;
        TempDir dir;
        const auto path = dir.path() / kSettingsName;
        c.make(path);
        // The starting state 2 can come from nowhere else: an absent file gives 0, and following
        // the link to CLS:1 would give 1. Getting 2 back shows that a refusal leaves the caller's
        // state alone.
        const SettingsRead r = ReadSettings(path, 2);
        EXPECT_EQ(r.checkState, 2);
        ASSERT_TRUE(r.refusal);
        EXPECT_EQ(dl::toUtf8(*r.refusal),
                  "Fetchpane does not read the settings file " + path.string() + ": " + c.reason + ".");
    }
}

// The address would be cut at the NUL and a shorter one fetched: the file is
// refused and kept. A URL line that a later one replaces is harmless.
TEST(HandOff, AUrlWithANulByteIsRefusedAndTheFileKept)
{
    TempDir dir;
    const auto path = dir.path() / kHandOffName;
    // Joined from pieces because a string built from a plain literal ends at its first NUL. The
    // text after the NUL has to be in the file for the test to mean anything.
    const std::string bytes = std::string("launcher\r\nURL:http://h/a.bin") + '\0' + "/../b.bin\r\nFLE:a.bin\r\n";
    dl::test::writeFile(path.string(), bytes);
    HandOffRead r = ReadHandOff(path);
    EXPECT_FALSE(r.handOff);
    ASSERT_TRUE(r.refusal);
    EXPECT_NE(dl::toUtf8(*r.refusal).find(path.string() + ": its URL line holds a NUL byte"), std::string::npos)
        << dl::toUtf8(*r.refusal);
    EXPECT_EQ(dl::test::readFile(path.string()), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);

    // The same bytes with one more URL line. The last line wins, so the address with the NUL is
    // never used, and the file is now read and deleted as usual.
    dl::test::writeFile(path.string(), bytes + "URL:http://h/c.bin\r\n");
    r = ReadHandOff(path);
    ASSERT_TRUE(r.handOff && r.handOff->CurURL);
    EXPECT_EQ(narrow(r.handOff->CurURL), "http://h/c.bin");
    EXPECT_FALSE(fs::exists(path));
}

// In a shared sticky folder another user's hand-off can be neither moved nor
// deleted: it is refused where it lies, and stays there.
TEST(HandOff, AnotherUsersFileIsRefusedWhereItLies)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user (uid 65534); the rule is tested as a table "
                        "in ProgramFolders.TheOwnersThatAreTrusted";
    TempDir dir;
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    // The mode a new folder gets is cut by the umask, so the shared and sticky bits are set
    // explicitly.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const auto path = shared / kHandOffName;
    dl::test::writeFile(path.string(), "launcher\r\nURL:http://h/a.bin\r\n");
    // Root could remove this file in spite of the sticky bit, so the refusal expected below has to
    // come from the reader's check of the owner and not from a failed move.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const HandOffRead r = ReadHandOff(path);
    EXPECT_FALSE(r.handOff);
    ASSERT_TRUE(r.refusal);
    EXPECT_EQ(dl::toUtf8(*r.refusal), "Fetchpane cannot use the hand-off file " + path.string() +
                                          ": it belongs to user 65534, not to you or root.");
    EXPECT_EQ(dl::test::readFile(path.string()), "launcher\r\nURL:http://h/a.bin\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 1);
}

namespace {

struct SettingsCase {
    const char* value; // the "CLS" line's text after "CLS:"
    int start; // the check box's state before
    int expected;
};

// The leading number is read and the rest ignored, so "1x" is 1, while "abc" and an empty text are
// 0. Halves round to the even neighbour: 1.5 and 2.5 both give 2, and 0.5 gives 0. A result
// outside 0 to 2, such as 9 or -1, keeps the starting state. Accepted rows start from a state
// other than the expected one, so a parser that did nothing would fail them.
const SettingsCase kSettingsCases[] = {
    {"1", 0, 1},   {" 1", 0, 1},  {"1.5", 0, 2},   {"2.5", 0, 2}, {"0.5", 1, 0},  {"", 1, 0},
    {"9", 1, 1},   {"-1", 2, 2},  {"2", 0, 2},     {"1 ", 0, 1},  {"1x", 0, 1},   {"abc", 2, 0},
    {"\t2", 0, 2}, {"1e0", 0, 1}, {"1e999", 1, 1}, {".5", 1, 0},  {"1.49", 0, 1},
};

} // namespace

TEST(Settings, ClsValuesAreReadRoundedAndRefusedOutsideTheStates)
{
    for (const auto& c : kSettingsCases) {
        // The quote comes first because the first line is skipped; a CLS line in its place would
        // be ignored.
        const std::vector<std::u16string> lines{u"\"", u"CLS:" + dl::fromUtf8(c.value), u"\""};
        EXPECT_EQ(parseSettings(lines, c.start), c.expected) << "CLS:" << c.value;
    }
}

// The CNX line: a whole number of connections from 1 to 16, the last one
// standing; the file keeps its 13 bytes unless the line was there.
TEST(Settings, TheConnectionsLineIsReadAndWrittenBackOnlyWhereItWas)
{
    // The values 0 and 17 lie just outside the range and 16 is its upper end. A fraction is
    // refused here, not rounded as a CLS value is.
    const struct {
        std::vector<std::u16string> lines;
        std::optional<int> expected;
    } cases[] = {
        {{u"\"", u"CLS:1", u"\""}, std::nullopt}, {{u"\"", u"CLS:1", u"\"", u"CNX:8"}, 8},
        {{u"\"", u"CNX:2", u"CNX:16"}, 16},       {{u"\"", u"CNX:0"}, std::nullopt},
        {{u"\"", u"CNX:17"}, std::nullopt},       {{u"\"", u"CNX:2.5"}, std::nullopt},
        {{u"\"", u"CNX:x"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseConnections(c.lines), c.expected);

    TempDir dir;
    const auto path = dir.path() / kSettingsName;
    ASSERT_TRUE(WriteSettings(path, 1, std::nullopt));
    // Two quote lines of 3 bytes each and "CLS:1" with its line end, 7 bytes, make 13.
    EXPECT_EQ(dl::test::readFile(path.string()).size(), 13u);
    EXPECT_EQ(ReadSettings(path, 0).connections, std::nullopt);
    ASSERT_TRUE(WriteSettings(path, 0, 8));
    EXPECT_EQ(dl::test::readFile(path.string()), "\"\r\nCLS:0\r\n\"\r\nCNX:8\r\n");
    // Read with a starting state of 1, so the 0 expected next can only come from the file.
    const SettingsRead read = ReadSettings(path, 1);
    EXPECT_EQ(read.checkState, 0);
    EXPECT_EQ(read.connections, 8);
}

TEST(Settings, FileReading)
{
    TempDir dir;
    const auto path = dir.path() / kSettingsName;
    // An absent file resets the state to 0 even from 2, unlike a refused file, which keeps it.
    EXPECT_EQ(ReadSettings(path, 2).checkState, 0) << "absent: unchecked";
    EXPECT_FALSE(std::filesystem::exists(path)) << "and not created";

    dl::test::writeFile(path.string(), "CLS:1\r\n");
    EXPECT_EQ(ReadSettings(path, 0).checkState, 0) << "an only line is the first line";

    dl::test::writeFile(path.string(), "\"\r\nCLS:2\r\nCLS:1\r\n\"\r\n");
    EXPECT_EQ(ReadSettings(path, 0).checkState, 1) << "the last line wins";
    dl::test::writeFile(path.string(), "\"\ncls:1\n");
    EXPECT_EQ(ReadSettings(path, 0).checkState, 0);
}

TEST(Settings, WrittenByteForByteAndReadBack)
{
    TempDir dir;
    const auto path = dir.path() / kSettingsName;
    const std::string close("\x22\x0D\x0A\x43\x4C\x53\x3A\x31\x0D\x0A\x22\x0D\x0A", 13);
    const std::string stay("\x22\x0D\x0A\x43\x4C\x53\x3A\x30\x0D\x0A\x22\x0D\x0A", 13);

    // The earlier file is longer than the 13 bytes to be written, so a write that did not replace
    // the whole content would leave a tail behind.
    dl::test::writeFile(path.string(), "an older, longer settings file\r\nCLS:2\r\n");
    ASSERT_TRUE(WriteSettings(path, 1));
    EXPECT_EQ(dl::test::readFile(path.string()), close);
    EXPECT_EQ(ReadSettings(path, 0).checkState, 1);

    ASSERT_TRUE(WriteSettings(path, 0));
    EXPECT_EQ(dl::test::readFile(path.string()), stay);
    EXPECT_EQ(ReadSettings(path, 2).checkState, 0);
    // Nothing but the settings file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Settings, AFileThatCannotBeWrittenLeavesTheEarlierOne)
{
    TempDir dir;
    const auto path = dir.path() / kSettingsName;
    // A folder in its place cannot be replaced by a file.
    std::filesystem::create_directory(path);
    EXPECT_FALSE(WriteSettings(path, 1));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // Still one entry, so the failed write left no temporary file beside the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_FALSE(WriteSettings(dir.path() / "missing-folder" / kSettingsName, 1));
}

TEST(HandOffText, InvalidUtf8FallsBackToWindows1252)
{
    EXPECT_EQ(decodeAnsi("\xC3\xA9"), u"\u00E9"); // valid UTF-8
    EXPECT_EQ(decodeAnsi("\xC3\x28"), u"\u00C3("); // not UTF-8: each byte on its own
    EXPECT_EQ(decodeAnsi("\xED\xA0\x80"), u"\u00ED\u00A0\u20AC"); // an encoded surrogate is no UTF-8
    EXPECT_EQ(decodeAnsi("\x81\x8D"), u"\u0081\u008D"); // unassigned bytes keep their codes
    // Valid UTF-8 beyond the 16-bit range comes out as one surrogate pair, not as four
    // Windows-1252 characters.
    EXPECT_EQ(decodeAnsi("\xF0\x9F\x98\x80"), u"\U0001F600");
}

// Two readers at once on one hand-off file: exactly one of them gets it, and
// nothing is left behind in the folder.
TEST(HandOff, TwoReadersAtOnceGetItOnce)
{
    TempDir dir;
    const auto path = dir.path() / kHandOffName;
    // The overlap depends on the scheduler, so one round proves little. Each round writes a new
    // file to the same path, which the round before must have left free.
    for (int round = 0; round < 200; ++round) {
        dl::test::writeFile(path.string(), "launcher\r\nURL:http://example.org/" + std::to_string(round) + "\r\n");
        std::atomic<int> ready{0};
        std::atomic<int> got{0};
        auto reader = [&] {
            ++ready;
            // Each thread spins until both have arrived, so that the two reads start as close
            // together as possible. Sleeping here would spread them out and make the race rarer.
            while (ready < 2) {
            }
            if (ReadHandOff(path).handOff)
                ++got;
        };
        std::thread a(reader), b(reader);
        // Both threads are joined before any assertion. A failed ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the whole program.
        a.join();
        b.join();
        ASSERT_EQ(got, 1) << "round " << round;
        ASSERT_TRUE(std::filesystem::is_empty(dir.path())) << "round " << round;
    }
}

// A file written after a reader took the hand-off is a new one: the reader
// deletes only what it read.
TEST(HandOff, AFileWrittenAfterTheReadStays)
{
    TempDir dir;
    const auto path = dir.path() / kHandOffName;
    dl::test::writeFile(path.string(), "launcher\r\nURL:first\r\n");
    const auto first = ReadHandOff(path).handOff;
    ASSERT_TRUE(first && first->CurURL);
    EXPECT_EQ(narrow(first->CurURL), "first");
    dl::test::writeFile(path.string(), "launcher\r\nURL:second\r\n");
    const auto second = ReadHandOff(path).handOff;
    ASSERT_TRUE(second && second->CurURL);
    EXPECT_EQ(narrow(second->CurURL), "second");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// What a browser hands over travels in lines after the classic ones, so a
// classic window reads the file as it always did; a classic file sets none.
TEST(HandOff, TheBrowsersLinesFollowTheClassicOnesAndReadBack)
{
    const std::string classic = handOffBytes("https://h/f.zip", "f.zip", "ann");
    const HandOffExtras extras{.cookies = "sid=s3cr3t; lang=en",
                               .referrer = "https://h/page",
                               .userAgent = "Mozilla/5.0 (X11; Linux x86_64)",
                               .nameFromAddress = true};
    const std::string extended = handOffBytes("https://h/f.zip", "f.zip", "ann", extras);
    // Has to stop the test on failure: substr in the next check throws when the text is shorter
    // than the classic part.
    ASSERT_EQ(extended.substr(0, classic.size()), classic);
    EXPECT_EQ(extended.substr(classic.size()), "COO:sid=s3cr3t; lang=en\r\nREF:https://h/page\r\n"
                                               "UAG:Mozilla/5.0 (X11; Linux x86_64)\r\nNMS:address\r\n");

    TempDir dir;
    const auto path = dir.path() / kHandOffName;
    for (const bool withExtras : {true, false}) {
        SCOPED_TRACE(withExtras ? "extended" : "classic");
        dl::test::writeFile(path.string(), withExtras ? extended : classic);
        const auto h = ReadHandOff(path).handOff;
        ASSERT_TRUE(h);
        EXPECT_EQ(narrow(h->CurURL), "https://h/f.zip");
        EXPECT_EQ(narrow(h->CurFile), "f.zip");
        EXPECT_EQ(narrow(h->cookies), withExtras ? extras.cookies : "<unset>");
        EXPECT_EQ(narrow(h->referrer), withExtras ? extras.referrer : "<unset>");
        EXPECT_EQ(narrow(h->userAgent), withExtras ? extras.userAgent : "<unset>");
        // A plain flag and not an optional, so a classic file gives false where the other three
        // fields stay unset.
        EXPECT_EQ(h->nameFromAddress, withExtras);
        EXPECT_FALSE(fs::exists(path));
    }
    // An empty value writes no line; one that would end its line is refused.
    EXPECT_EQ(handOffBytes("https://h/f.zip", "f.zip", "ann", HandOffExtras{}), classic);
    // The line break in this value would begin a URL line of its own, and as the last URL line
    // wins, it would replace the real address. An empty answer means the value can be written.
    EXPECT_NE(extraProblem("sid=1\r\nURL:http://elsewhere/"), "");
    EXPECT_EQ(extraProblem("sid=1; b=2"), "");
}
