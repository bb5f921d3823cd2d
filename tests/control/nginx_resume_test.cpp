// A download cut by a cancel and resumed in a new control, against Debian's
// nginx: ranges and validators as a real server speaks them.
#include "support/Harness.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include "platform/services/Attributes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace dl;
using namespace dl::test;

namespace {

// Replaces a file the way a publisher does: a new file renamed over the old.
void publish(const std::string& path, const std::string& bytes, time_t mtime)
{
    // Written under a second name in the same directory, so the rename swaps the content in one
    // step: a request meets the old bytes or the new ones, not a half-written file.
    writeFile(path + ".new", bytes);
    // Dated before the rename, because nginx makes Last-Modified from the modification time and
    // its ETag from that time and the length. The caller's date thus decides the validators a
    // client sees.
    utimbuf t{mtime, mtime};
    ::utime((path + ".new").c_str(), &t);
    std::filesystem::rename(path + ".new", path);
}

// The first part: a download cancelled once `cutAt` bytes have arrived.
void downloadFirstPart(const std::string& url, const std::string& target, std::int32_t cutAt)
{
    // The control ends with this function, so the resume that follows works from what is on the
    // disk.
    ControlFixture f;
    f.let(ids::disp::kChunk, std::int32_t{65536});
    f.setUrl(url);
    f.setSaveLocation(target);
    f.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
        // The first argument is the running total, not the size of one chunk. The flag keeps
        // events that still arrive after the cancel from asking for it again.
        if (id == ids::event::kRecievedBytes && args[0].toLong() >= cutAt && f.flag(ids::disp::kCCancel) == 0)
            f.control->cancel();
    };
    f.control->getFileInformation();
    f.control->downLoad();
    ASSERT_EQ(f.log.events.back(), "StatusChange:Cancelled.");
}

} // namespace

TEST(NginxResume, CutThenResumedGivesTheSourceFile)
{
    TempDir www, out;
    const std::string source = generatedBytes(21, 0, 3 * 1024 * 1024 + 123);
    publish(www.file("a.bin"), source, 1700000000);
    Nginx nginx(www.path().string());
    ASSERT_TRUE(nginx.running()) << nginx.error();

    const std::string target = out.file("a.bin");
    downloadFirstPart(nginx.url("/a.bin"), target, 1024 * 1024);
    const auto cut = std::filesystem::file_size(target);
    ASSERT_GE(cut, 1024u * 1024u);
    // Something must be left to fetch, or the resume below would prove nothing.
    ASSERT_LT(cut, source.size());

    const auto events = resumeInNewControl(nginx.url("/a.bin"), target, 65536);
    EXPECT_EQ(events.back(), "StatusChange:Download Successful!");
    EXPECT_EQ(events.front(), "StatusChange:Opening " + target + " For DATA Input.");
    EXPECT_TRUE(readFile(target) == source);
}

TEST(NginxResume, AFileReplacedOnTheServerIsFetchedWhole)
{
    TempDir www, out;
    const std::string first = generatedBytes(31, 0, 2 * 1024 * 1024);
    // Another seed and 77 bytes more: a tail of this file joined to the first one's part cannot
    // compare equal.
    const std::string second = generatedBytes(32, 0, 2 * 1024 * 1024 + 77);
    publish(www.file("b.bin"), first, 1700000000);
    Nginx nginx(www.path().string());
    ASSERT_TRUE(nginx.running()) << nginx.error();

    const std::string target = out.file("b.bin");
    downloadFirstPart(nginx.url("/b.bin"), target, 512 * 1024);
    // The part's validator is kept in an extended attribute. Without it this case has nothing to
    // tell the two files apart by, so it is skipped, not failed.
    if (!files::getAttribute(fromUtf8(target), kValidatorAttribute))
        GTEST_SKIP() << "this file system keeps no extended attributes";

    publish(www.file("b.bin"), second, 1700000500);
    const auto events = resumeInNewControl(nginx.url("/b.bin"), target, 65536);
    EXPECT_EQ(events.back(), "StatusChange:Download Successful!");
    EXPECT_TRUE(readFile(target) == second) << "spliced: " << readFile(target).size() << " bytes";
}
