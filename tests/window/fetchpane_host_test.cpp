// fetchpane-host, the browsers' native messaging host: its reader of the
// browsers' framing and of the extension's message, the program itself
// beside a stand-in window, and the manifests fetchpane-open registers.
#include "support/CaseName.h"
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "window/BrowserHosts.h"
#include "window/HostMessage.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

using namespace dl::test;
using namespace dl::window;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

using dl::test::PrintTo;

// One row of the message table. A row with an error is checked for its refusal alone; a row
// without one is a request, and the two defaults then make it expect an empty name and an empty
// referrer, so AddressAlone also proves that neither is made up from the address.
struct MessageCase {
    const char* name;
    std::string json;
    const char* error; // part of the refusal; nullptr: a request
    const char* file = ""; // the request's name for the file
    const char* referrer = "";
};
// In the raw strings \r and \n are JSON escapes: the text itself is one line of valid JSON, and
// the line break appears only in the decoded value, so these rows reach the check for control
// characters. "../../.bashrc" gives "bashrc": the folders go, and so does the leading dot.
const MessageCase kMessages[] = {
    {"Whole",
     R"({"url":"https://h/f.zip","referrer":"https://h/page","userAgent":"UA/1","cookies":"sid=1","filename":"f.zip"})",
     nullptr, "f.zip", "https://h/page"},
    {"AddressAlone", R"({"url":"http://h/a"})", nullptr},
    {"UnknownFieldsIgnored", R"({"url":"http://h/a","future":{"x":[1,2]},"n":5})", nullptr},
    {"NullFieldsAreAbsent", R"({"url":"http://h/a","cookies":null})", nullptr},
    {"NameCutToItsLastElement", R"({"url":"http://h/a","filename":"../../.bashrc"})", nullptr, "bashrc"},
    {"NameOfDotsOnlyGivesNone", R"({"url":"http://h/a","filename":".."})", nullptr, ""},
    {"ReferrerThatIsNoWebPageDropped", R"({"url":"http://h/a","referrer":"file:///home/ann/x.html"})", nullptr, "", ""},
    {"NoJson", "{\"url\":", "no JSON"},
    {"NotUtf8ButNoJsonEither", "\xff\xfe", "no JSON"},
    {"Array", R"(["http://h/a"])", "no JSON object"},
    {"NoAddress", R"({"referrer":"https://h/"})", "names no address"},
    {"AddressOfAnotherScheme", R"({"url":"ftp://h/a"})", "not an http or https address"},
    {"AddressWithALineBreak", R"({"url":"http://h/a\r\nFLE:x"})", "control character"},
    {"AddressNoString", R"({"url":42})", "\"url\" is no string"},
    {"CookiesNoString", R"({"url":"http://h/a","cookies":{"sid":"1"}})", "\"cookies\" is no string"},
    {"CookiesWithALineBreak", R"({"url":"http://h/a","cookies":"sid=1\nURL:http://elsewhere/"})",
     "\"cookies\" holds a control character"},
    {"UserAgentNoString", R"({"url":"http://h/a","userAgent":true})", "\"userAgent\" is no string"},
    {"NameNoString", R"({"url":"http://h/a","filename":["a"]})", "\"filename\" is no string"},
};

struct MessageTable : ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTable, AMessageIsARequestOrOneSentenceWhyNot)
{
    const MessageCase& c = GetParam();
    const HostMessage m = parseHostMessage(c.json);
    if (c.error) {
        EXPECT_FALSE(m.request);
        EXPECT_THAT(m.error, HasSubstr(c.error));
        // Checked for each refusal, but it bites in the row CookiesWithALineBreak, whose refused
        // value begins with "sid=1": the message may name the field, not quote it.
        EXPECT_THAT(m.error, ::testing::Not(HasSubstr("sid=1"))) << "a cookie in a message to the browser";
        return;
    }
    // Fatal, because the lines below dereference the request.
    ASSERT_TRUE(m.request) << m.error;
    EXPECT_EQ(m.request->file, c.file);
    EXPECT_EQ(m.request->extras.referrer, c.referrer);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageTable, ::testing::ValuesIn(kMessages), dl::test::RowName());

// The framing on a pipe: messages in order, one too long read past, and
// the end of the pipe inside a message told from its end between two.
TEST(HostFrames, AreReadWholeAndAnOversizedOneIsReadPast)
{
    struct Case {
        const char* name;
        std::string bytes;
        // Holds the outcome that ends the reading too, so a row also fixes what the reader reports
        // last.
        std::vector<HostFrame::Outcome> outcomes;
    };
    using O = HostFrame::Outcome;
    // One byte over the limit, the shortest body that has to be refused.
    const std::string big(kMaxHostMessage + 1, 'x');
    // The two cut rows end at different depths. "\x05\x00" is given its size of 2, as the zero
    // byte would otherwise end the string, and makes half of a four-byte length. The other body
    // has 11 bytes, 15 with its length; the first 8 are the whole length and 4 bytes of the body.
    const Case cases[] = {
        {"TwoMessages", framed("{\"a\":1}") + framed("[]"), {O::Message, O::Message, O::End}},
        {"EmptyMessage", framed(""), {O::Message, O::End}},
        {"OversizedThenAnother", framed(big) + framed("{}"), {O::TooLong, O::Message, O::End}},
        {"CutInTheLength", std::string("\x05\x00", 2), {O::Cut}},
        {"CutInTheBody", framed("{\"url\":\"x\"}").substr(0, 8), {O::Cut}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // A pipe holds far less than the oversized message, so writing it from the reading thread
        // would block for good before the first read. Closing the write end afterwards is what
        // lets the reader see the end of the pipe.
        std::thread writer([&] {
            std::size_t done = 0;
            while (done < c.bytes.size()) {
                // A write to a pipe may take only part of the bytes, hence the running offset.
                const ssize_t n = ::write(fds[1], c.bytes.data() + done, c.bytes.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        std::vector<O> seen;
        for (;;) {
            const HostFrame f = readHostFrame(fds[0]);
            seen.push_back(f.outcome);
            // A message too long is read past and leaves the pipe at the start of the next frame,
            // so reading goes on after it; any other outcome but a message is the last.
            if (f.outcome != O::Message && f.outcome != O::TooLong)
                break;
        }
        // Joined before the read end is closed: a writer still at work on a pipe without a reader
        // would get SIGPIPE, which ends the whole test program.
        writer.join();
        ::close(fds[0]);
        EXPECT_EQ(seen, c.outcomes);
    }
    // The length is in the machine's own byte order.
    const std::string f = framed("{}");
    // Copied as raw bytes rather than put together by shifts, so that the other byte order shows:
    // on a little-endian machine, a big-endian 2 would read as 33554432.
    std::uint32_t length = 0;
    std::memcpy(&length, f.data(), 4);
    EXPECT_EQ(length, 2u);
}

// The host in a prefix's bin/ beside a stand-in Fetchpane that records the
// hand-off it finds (and its mode), its arguments and where its standard
// descriptors lead.
struct HostProgram : ::testing::Test {
    // Declared first because the paths below are initialised from it, in the order of declaration.
    TempDir dir;
    std::string bin = dir.file("prefix/bin");
    std::string data = dir.file("data"), record = dir.file("record");

    void SetUp() override
    {
        fs::create_directories(bin);
        fs::copy_file(FETCHPANE_HOST, bin + "/fetchpane-host");
        // The descriptors are read through $$, the script's own shell, since readlink's own output
        // is the pipe of the command substitution. The record is written under another name and
        // renamed last, so a test that waits for it finds it complete and the hand-off already
        // removed.
        writeFile(bin + "/Fetchpane", "#!/bin/sh\n"
                                      "h=\"$XDG_DATA_HOME/Fetchpane/DINFO.tmp\"\n"
                                      "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                      "{ cat \"$h\"; echo \"mode $(stat -c %a \"$h\")\"; echo \"args $#\";\n"
                                      "  echo \"$fds\"; } > \"$RECORD.part\"\n"
                                      "rm -f \"$h\"\n"
                                      "mv \"$RECORD.part\" \"$RECORD\"\n");
        ::chmod((bin + "/Fetchpane").c_str(), 0755);
    }
    // Runs the host on `input` as its standard input; the replies it framed.
    std::vector<std::string> talk(const std::string& input, RunResult& r)
    {
        writeFile(dir.file("input"), input);
        // The shell is there only to open the input file as standard input; exec puts the host in
        // its place, so the status is the host's own.
        r = runProcess({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", bin + "/fetchpane-host", dir.file("input")},
                       {{"XDG_DATA_HOME", data}, {"RECORD", record}, {"QT_QPA_PLATFORM", "offscreen"}});
        std::vector<std::string> replies;
        std::string_view out = r.out;
        // Each reply is a four-byte length and its body: {"ok":true} has 11 bytes, so 15 are taken
        // off. A reply cut short is kept as far as it goes, and the min keeps remove_prefix within
        // what is left, beyond which its behaviour is undefined.
        while (out.size() >= 4) {
            std::uint32_t n = 0;
            std::memcpy(&n, out.data(), 4);
            replies.emplace_back(out.substr(4, n));
            out.remove_prefix(std::min<std::size_t>(out.size(), 4 + n));
        }
        return replies;
    }
};

TEST_F(HostProgram, AnswersEveryMessageAndStartsTheWindowAwayFromThePipe)
{
    const std::string request = R"({"url":"https://h.test/f.zip","referrer":"https://h.test/page",)"
                                R"("userAgent":"UA/1","cookies":"sid=s3cr3t","filename":"saved.zip"})";
    RunResult r;
    // Three messages to refuse come before the good one in a single run, so the last reply shows
    // that a refusal, even of an oversized message, does not end the host or put it out of step
    // with the frames.
    const auto replies = talk(framed("{\"url\":") + framed(std::string(kMaxHostMessage + 10, ' ')) +
                                  framed(R"({"url":"ftp://h.test/a"})") + framed(request),
                              r);
    EXPECT_EQ(r.status, 0) << r.err;
    // Fatal, because the replies are indexed below.
    ASSERT_EQ(replies.size(), 4u) << r.out;
    EXPECT_THAT(replies[0], HasSubstr(R"("ok":false)"));
    EXPECT_THAT(replies[0], HasSubstr("no JSON"));
    EXPECT_THAT(replies[1], HasSubstr("at most 1048576 are read"));
    EXPECT_THAT(replies[2], HasSubstr("not an http or https address"));
    EXPECT_EQ(replies[3], R"({"ok":true})");
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("s3cr3t")));

    ASSERT_TRUE(eventually([&] { return fs::exists(record); })) << "the window was not started";
    const std::string seen = readFile(record);
    EXPECT_THAT(seen, ::testing::StartsWith("Written by fetchpane-open\r\nURL:https://h.test/f.zip\r\n"
                                            "FLE:saved.zip\r\nUSR:"));
    EXPECT_THAT(seen, HasSubstr("\r\nCOO:sid=s3cr3t\r\nREF:https://h.test/page\r\nUAG:UA/1\r\nmode 600\n"));
    EXPECT_THAT(seen, ::testing::Not(HasSubstr("NMS:"))) << "the browser named the file";
    // No cookie on its command line: it takes no arguments; and no browser's pipe.
    EXPECT_THAT(seen, ::testing::EndsWith("args 0\n/dev/null\n/dev/null\n/dev/null\n"));
}

TEST_F(HostProgram, ANameTheBrowserDoesNotKnowIsLeftToTheReply)
{
    // Without a filename in the message the name comes from the address, "get" with the query
    // dropped, and the NMS line marks it as such; the test before this one expects no such line
    // when the browser gave the name.
    RunResult r;
    const auto replies = talk(framed(R"({"url":"https://h.test/get?id=7"})"), r);
    ASSERT_EQ(replies, std::vector<std::string>{R"({"ok":true})"}) << r.err;
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    EXPECT_THAT(readFile(record), HasSubstr("\r\nFLE:get\r\nUSR:"));
    EXPECT_THAT(readFile(record), HasSubstr("\r\nNMS:address\r\n"));
}

// fetchpane-open --register-browsers: the manifests where this user's
// browsers look, naming the host beside it and the extension's fixed IDs;
// -u takes them back, and only them.
TEST(BrowserRegistration, WritesTheManifestsWhereTheBrowsersLookAndTakesThemBack)
{
    TempDir dir;
    const std::string bin = dir.file("bin"), home = dir.file("home");
    fs::create_directories(bin);
    // Only this browser's folder exists beforehand, with a manifest of another host in it; the
    // folders of the other two have to be made by the registration.
    fs::create_directories(home + "/.mozilla/native-messaging-hosts");
    writeFile(home + "/.mozilla/native-messaging-hosts/other.json", "{}");
    fs::copy_file(FETCHPANE_OPEN, bin + "/fetchpane-open");
    // HOME leads into the test's folder, where the manifests are then looked for.
    const std::map<std::string, std::string> env{{"HOME", home}, {"QT_QPA_PLATFORM", "offscreen"}};

    // Run before the host is copied in: a manifest would name a program that is not there, so
    // registering has to fail.
    RunResult r = runProcess({bin + "/fetchpane-open", "--register-browsers"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("the browsers' host is not beside this program"));

    fs::copy_file(FETCHPANE_HOST, bin + "/fetchpane-host");
    r = runProcess({bin + "/fetchpane-open", "--register-browsers"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string name = std::string(kHostName) + ".json";
    const struct {
        const char* folder;
        const char* allowedKey;
        std::string allowed;
    } places[] = {
        {"/.config/chromium/NativeMessagingHosts/", "allowed_origins",
         "chrome-extension://" + std::string(kChromiumExtensionId) + "/"},
        {"/.config/google-chrome/NativeMessagingHosts/", "allowed_origins",
         "chrome-extension://" + std::string(kChromiumExtensionId) + "/"},
        {"/.mozilla/native-messaging-hosts/", "allowed_extensions", kGeckoExtensionId},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.folder);
        const std::string file = home + p.folder + name;
        EXPECT_THAT(r.out, HasSubstr(file));
        // Text that is no JSON gives an empty object here, so a broken manifest fails the
        // comparisons below instead of stopping the test.
        const QJsonObject m = QJsonDocument::fromJson(QByteArray::fromStdString(readFile(file))).object();
        EXPECT_EQ(m["name"].toString().toStdString(), kHostName);
        EXPECT_EQ(m["type"].toString().toStdString(), "stdio");
        EXPECT_EQ(m["path"].toString().toStdString(), bin + "/fetchpane-host");
        // Exactly one entry, so that no other extension may talk to the host.
        EXPECT_EQ(m[p.allowedKey].toArray().toVariantList().size(), 1);
        EXPECT_EQ(m[p.allowedKey].toArray().at(0).toString().toStdString(), p.allowed);
    }

    r = runProcess({bin + "/fetchpane-open", "--register-browsers", "-u"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& p : places)
        EXPECT_FALSE(fs::exists(home + p.folder + name)) << p.folder;
    EXPECT_TRUE(fs::exists(home + "/.mozilla/native-messaging-hosts/other.json")) << "another host's manifest went";
    // Without --register-browsers, -u is refused with status 2, the status the launcher's tests
    // expect for arguments it cannot use.
    EXPECT_EQ(runProcess({bin + "/fetchpane-open", "-u"}, env).status, 2);
}

} // namespace
