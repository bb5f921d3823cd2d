// AnySize, the host's switch past the Long limits: 64-bit figures beside the
// Long ones, replies whose framing alone ends them, and the close-delimited
// reply still refused; a host that leaves it off sees the limits as before.
#include "support/Harness.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include "downloader/PropertyBag.h"
#include "platform/services/Attributes.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

using namespace dl;
using namespace dl::test;
using ::testing::Each;
using ::testing::HasSubstr;

namespace {

// This is 4097 above 2147483647, the largest Long, so a Long figure cannot hold it and the tests
// expect that figure to stop at 2147483647.
constexpr std::int64_t kPastLong = 2147487744; // 2 GiB and 4 KiB
const std::string kEarlier = "the user's earlier copy";

// Checks the variant's type as well as its value, so a figure delivered as a Long fails here. A
// value that does not convert becomes -12345, which no test expects, unlike 0 and -1, which are
// both real answers.
std::int64_t int64Of(ControlFixture& f, com::DispId id)
{
    const com::Variant v = f.get(id);
    EXPECT_EQ(v.type(), com::VarType::Int64);
    return v.toInt64().value_or(-12345);
}

std::string cause(ControlFixture& f) { return narrow(f.get(ids::disp::kErrorCause).toText()); }

// The arguments of one event, in order.
std::vector<std::string> argsOf(const EventLog& log, const std::string& name)
{
    // An entry reads "Name:arguments", so the cut falls one past the name: "Percent:100" gives
    // "100". Use it only for events logged with a colon; for a bare "DLComplete" the start would
    // lie past the end and substr would throw.
    std::vector<std::string> out;
    for (const auto& e : log.only({name.c_str()}))
        out.push_back(e.substr(name.size() + 1));
    return out;
}

// Keeps the names as strings of its own, in order of arrival, so nothing here depends on how long
// the caller's view stays valid. The id is dropped.
struct NoticeLog final : com::PropertyNotifySink {
    std::vector<std::string> names;
    void onChanged(com::DispId, std::u16string_view name) override { names.push_back(narrow(name)); }
};

} // namespace

TEST(AnySize, IsTheHostsChoiceForItsOwnRunAndNoBagKeepsIt)
{
    ControlFixture f;
    NoticeLog notices;
    f.control->adviseNotify(&notices);
    // Before the host sets anything the switch is off and both 64-bit figures are 0, not the -1
    // that stands for an unknown length further down.
    EXPECT_EQ(f.flag(ids::disp::kAnySize), 0);
    EXPECT_EQ(int64Of(f, ids::disp::kFileSize64), 0);
    EXPECT_EQ(int64Of(f, ids::disp::kBytesWritten64), 0);
    f.let(ids::disp::kAnySize, com::kTrue);
    // The whole list is compared, so a second notice, or one for another property, fails as well.
    EXPECT_EQ(notices.names, std::vector<std::string>{"AnySize"});
    EXPECT_EQ(f.flag(ids::disp::kAnySize), -1);
    com::MemoryPropertyBag bag;
    ASSERT_EQ(f.control->save(bag), com::hr::kOk);
    // The switch is on at this point, so an empty bag shows that save leaves out even a value that
    // differs from the default.
    EXPECT_TRUE(bag.empty());
    ASSERT_EQ(f.control->load(bag), com::hr::kOk);
    EXPECT_EQ(f.flag(ids::disp::kAnySize), -1); // a bag neither sets nor clears it
    // The sink is declared after the fixture and so destroyed before it; it has to be withdrawn
    // while both still exist.
    f.control->unadviseNotify(&notices);
}

TEST(AnySize, TheHeaderRequestTakesWhatTheFramingEndsAndNothingElse)
{
    const std::vector<std::string> kComplete = {"StatusChange:Retrieving File Information Complete!"};
    // The code at the end tells the failures apart: 3 for headers that cannot be used, 2 in the
    // 404 row. Failed transfers in the tests below end with 1.
    const std::vector<std::string> kHeaderError = {"DLError:Error Reading File Headers.",
                                                   "StatusChange:Error Reading File Headers!", "DLECode:3"};
    // Held open after a few bytes: a body cut short before the headers are
    // read would give the transfer's failure as the cause instead.
    const Reply pastLong{.headers = {{"Content-Length", std::to_string(kPastLong)}},
                         .generatedSize = 100,
                         .contentLength = false,
                         .stallAfter = 10};
    struct Case {
        const char* name;
        bool anySize;
        Reply reply;
        // Only the last events of the header request, in order; whatever came before them is left
        // open.
        std::vector<std::string> ending;
        std::int32_t fileSize;
        // 0 in the rows that end in a header error. -1 in the chunked row that completes and in
        // the 404 row, where the Long figure reads 0.
        std::int64_t fileSize64;
        ::testing::Matcher<std::string> cause;
    };
    // clang-format off
    const Case cases[] = {
        {"classic: a length past the Long", false, pastLong, kHeaderError, 0, 0,
         "The file is 2147487744 bytes, more than the 2147483647 this control can count"},
        {"classic: chunked without a length", false, {.generatedSize = 10, .chunked = true}, kHeaderError, 0, 0,
         "The reply gives no usable Content-Length"},
        {"a length past the Long", true, pastLong, kComplete, 2147483647, kPastLong, ""},
        {"a length within it", true, {.body = std::string(5000, 'a')}, kComplete, 5000, 5000, ""},
        {"chunked without a length", true, {.generatedSize = 10, .chunked = true}, kComplete, 0, -1, ""},
        {"close-delimited", true, {.body = "abc", .contentLength = false}, kHeaderError, 0, 0,
         HasSubstr("nothing tells a cut-short body from a whole one")},
        {"a length past every count", true,
         {.headers = {{"Content-Length", "99999999999999999999"}}, .generatedSize = 100, .contentLength = false,
          .stallAfter = 10},
         kHeaderError, 0, 0, "The reply gives no usable Content-Length"},
        {"404", true, {.status = "HTTP/1.1 404 Not Found", .body = "none"},
         {"DLError:File Not Found!", "StatusChange:File Not Found!", "DLECode:2"}, 0, -1, "HTTP 404 Not Found"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Server and control are new for each row, so no event, figure or cause carries over from
        // the row before. Classic rows never touch the switch and so run on its default.
        TestServer server;
        server.reply("/f", c.reply);
        ControlFixture f;
        if (c.anySize)
            f.let(ids::disp::kAnySize, com::kTrue);
        f.setUrl(server.url("/f"));
        f.control->getFileInformation();
        // Guards the iterator arithmetic below: with fewer events than the row lists, end() minus
        // that count would point before the first one.
        ASSERT_GE(f.log.events.size(), c.ending.size());
        EXPECT_EQ(std::vector<std::string>(f.log.events.end() - static_cast<std::ptrdiff_t>(c.ending.size()),
                                           f.log.events.end()),
                  c.ending);
        EXPECT_EQ(f.fileSize(), c.fileSize);
        EXPECT_EQ(int64Of(f, ids::disp::kFileSize64), c.fileSize64);
        // A plain string in a row matches by equality, so "" demands that a completed request
        // leaves no cause at all.
        EXPECT_THAT(cause(f), c.cause);
    }
}

// What the file holds after DownLoad, and the events that said so, for
// replies without a length; an earlier copy gives way only to a whole body.
TEST(AnySize, RepliesWithoutALengthCompleteWholeOrLeaveTheEarlierCopy)
{
    static constexpr std::size_t kSize = 300000;
    // What the target holds at the end: the full body, the untouched earlier copy, or the leading
    // bytes that came before the cut.
    enum class After { Whole, Earlier, WhatArrived };
    struct Case {
        const char* name;
        Reply reply;
        bool earlierCopy;
        After after;
        const char* lastEvent;
    };
    // Fills in the size and seed the rows share, so a row names only its framing. The seed 5 has
    // to agree with the generatedBytes calls in the checks below.
    const auto body = [](Reply r) {
        r.generatedSize = kSize;
        r.seed = 5;
        return r;
    };
    // clang-format off
    const Case cases[] = {
        {"chunked, whole", body({.chunked = true}), true, After::Whole, "StatusChange:Download Successful!"},
        {"chunked, cut at half", body({.chunked = true, .closeAfter = kSize / 2}), true, After::Earlier,
         "DLECode:1"},
        {"chunked, without its last chunk", body({.chunked = true, .omitLastChunk = true}), true, After::Earlier,
         "DLECode:1"},
        {"chunked, cut at half, no earlier copy", body({.chunked = true, .closeAfter = kSize / 2}), false,
         After::WhatArrived, "DLECode:1"},
        {"close-delimited, cut at half", body({.contentLength = false, .closeAfter = kSize / 2}), true, After::Earlier,
         "DLECode:1"},
        {"close-delimited, whole", body({.contentLength = false}), true, After::Earlier,
         "DLECode:1"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.reply("/f", c.reply);
        TempDir dir;
        const std::string target = dir.file("f.bin");
        if (c.earlierCopy)
            writeFile(target, kEarlier);
        ControlFixture f;
        f.let(ids::disp::kAnySize, com::kTrue);
        f.let(ids::disp::kChunk, std::int32_t{8192});
        f.setUrl(server.url("/f"));
        f.setSaveLocation(target);
        // The log is not cleared between the two calls, so the checks on Percent, TimeLeft and
        // RecievedBytes cover the events of both.
        f.control->getFileInformation();
        f.control->downLoad();
        EXPECT_EQ(f.log.events.back(), c.lastEvent);
        const std::string onDisk = readFile(target);
        switch (c.after) {
        case After::Whole:
            // Compared inside EXPECT_TRUE so that a mismatch prints the size on disk rather than
            // two strings of 300000 bytes.
            EXPECT_TRUE(onDisk == generatedBytes(5, 0, kSize)) << onDisk.size() << " bytes";
            // No total to measure against: bytes as usual, no share and no time left.
            EXPECT_THAT(argsOf(f.log, "Percent"), Each("0"));
            EXPECT_THAT(argsOf(f.log, "TimeLeft"), Each(""));
            EXPECT_EQ(argsOf(f.log, "RecievedBytes").back(), std::to_string(kSize));
            EXPECT_EQ(int64Of(f, ids::disp::kBytesWritten64), static_cast<std::int64_t>(kSize));
            // Completion does not fill in the length afterwards: 300000 bytes are counted as
            // written, yet the size stays unknown, 0 as a Long and -1 in 64 bits.
            EXPECT_EQ(f.fileSize(), 0);
            EXPECT_EQ(int64Of(f, ids::disp::kFileSize64), -1);
            // A missing attribute passes, because value_or supplies the expected URL; one that
            // names a different URL fails.
            EXPECT_EQ(files::getAttribute(fromUtf8(target), kOriginUrlAttribute).value_or(server.url("/f")),
                      server.url("/f"));
            break;
        case After::Earlier: EXPECT_EQ(onDisk, kEarlier); break;
        case After::WhatArrived:
            EXPECT_FALSE(onDisk.empty());
            // The server closes after 150000 body bytes, so the file may hold fewer but not more,
            // and what it holds must be an exact beginning of the body.
            EXPECT_LE(onDisk.size(), kSize / 2);
            EXPECT_TRUE(onDisk == generatedBytes(5, 0, onDisk.size()));
            break;
        }
        // Checked for every row, so a failed transfer may not leave a hidden file behind either.
        EXPECT_THAT(hiddenFiles(dir.path()), ::testing::IsEmpty());
    }
}

// An empty file is a file of some size too: a Content-Length of 0, or a
// chunked body that is only its last chunk.
TEST(AnySize, AnEmptyFileCompletes)
{
    struct Case {
        const char* name;
        bool anySize;
        Reply reply;
        const char* lastEvent;
    } cases[] = {
        {"classic: a length of 0", false, {.body = ""}, "DLECode:1"},
        {"a length of 0", true, {.body = ""}, "StatusChange:Download Successful!"},
        {"chunked, only its last chunk", true, {.body = "", .chunked = true}, "StatusChange:Download Successful!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.reply("/f", c.reply);
        TempDir dir;
        ControlFixture f;
        if (c.anySize)
            f.let(ids::disp::kAnySize, com::kTrue);
        f.setUrl(server.url("/f"));
        f.setSaveLocation(dir.file("f.bin"));
        f.control->getFileInformation();
        f.control->downLoad();
        EXPECT_EQ(f.log.events.back(), c.lastEvent);
        if (c.anySize) {
            EXPECT_EQ(readFile(dir.file("f.bin")), "");
            // Even with no bytes to deliver, the count is reported exactly once, as 0.
            EXPECT_EQ(argsOf(f.log, "RecievedBytes"), std::vector<std::string>{"0"});
        }
    }
}

// A part of 2147483000 bytes (sparse: the length without the disk space)
// continues with a range request and the validator it was saved with, and
// ends whole; the Long figures hold at their end, the 64-bit ones go on.
TEST(AnySize, AResumePast2GiBEndsWholeWithItsRangeAndValidator)
{
    // This lies 647 below the largest Long and 4744 short of the whole file, so the resume itself
    // crosses the limit.
    constexpr std::int64_t kPart = 2147483000;
    TestServer server;
    Resource big;
    big.generatedSize = static_cast<std::uint64_t>(kPastLong);
    big.seed = 9;
    // The quotes belong to the ETag's value, so the saved validator and the expected If-Range
    // carry them too.
    big.etag = "\"v1\"";
    server.resource("/big", big);
    TempDir dir;
    const std::string target = dir.file("big.bin");
    writeFile(target, "");
    // Growing the file fills it with zeros, not with the resource's bytes; that is why only the
    // tail is compared at the end.
    std::filesystem::resize_file(target, static_cast<std::uintmax_t>(kPart));
    // The same value as the server's ETag. With another one, If-Range would make the server send
    // the whole file instead of the missing range.
    files::setAttribute(fromUtf8(target), kValidatorAttribute, "\"v1\"", files::Fallback::BesideFile);

    ControlFixture f;
    f.let(ids::disp::kAnySize, com::kTrue);
    // One full chunk takes the count from 2147483000 to 2147484000, already past the Long, so even
    // the first RecievedBytes is expected at the limit.
    f.let(ids::disp::kChunk, std::int32_t{1000});
    f.setUrl(server.url("/big"));
    f.setSaveLocation(target);
    f.control->getFileInformation();
    EXPECT_EQ(f.fileSize(), 2147483647);
    EXPECT_EQ(int64Of(f, ids::disp::kFileSize64), kPastLong);
    // Drops the header request's events, so the checks below see those of the resume alone.
    f.log.clear();
    f.control->dlResume();

    EXPECT_EQ(f.log.events.back(), "StatusChange:Download Successful!");
    const RecordedRequest last = server.requests().back();
    // Offsets count from 0, so the first missing byte has the part's length as its offset. The
    // open end asks for everything after it.
    EXPECT_EQ(last.header("Range").value_or(""), "bytes=2147483000-");
    EXPECT_EQ(last.header("If-Range").value_or(""), "\"v1\"");
    EXPECT_THAT(argsOf(f.log, "RecievedBytes"), Each("2147483647"));
    EXPECT_EQ(argsOf(f.log, "Percent").back(), "100");
    EXPECT_EQ(argsOf(f.log, "TimeLeft").back(), "0 sec");
    EXPECT_EQ(int64Of(f, ids::disp::kBytesWritten64), kPastLong);
    // Fatal, since the read below relies on the file having its full length.
    ASSERT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(target)), kPastLong);
    // The resumed tail, read where it lies.
    const std::size_t tail = static_cast<std::size_t>(kPastLong - kPart);
    std::string bytes(tail, '\0');
    const int fd = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Reads just the 4744 resumed bytes at their offset, which spares loading a file of over 2 GiB
    // into memory.
    EXPECT_EQ(::pread(fd, bytes.data(), tail, kPart), static_cast<ssize_t>(tail));
    ::close(fd);
    // The generator starts at the same offset, so a tail written at the wrong place, or a body
    // sent again from its start, would not match.
    EXPECT_TRUE(bytes == generatedBytes(9, static_cast<std::uint64_t>(kPart), tail));
}
