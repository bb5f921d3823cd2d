// Replacing a small file in one step, flushed to the disk or only renamed:
// either way a reader sees the old contents or the new ones, never a part.
#include "platform/runtime/FileReplace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace dl::com;
using namespace dl::test;

namespace {

::mode_t modeOf(const std::string& path)
{
    // Zeroed first, so a path that stat cannot read reports mode 0, which matches none of the
    // modes the tests expect.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: a regular
    // file's 0100644 becomes 0644.
    return st.st_mode & 07777;
}

std::size_t entriesIn(const std::filesystem::path& dir)
{
    // The empty braces make the end iterator. The directory iterator skips "." and "..", so an
    // empty folder counts 0.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

class FileReplace : public ::testing::TestWithParam<Flush> {};

} // namespace

TEST_P(FileReplace, WritesTheBytesWithTheModeAndLeavesNothingBeside)
{
    TempDir dir;
    const std::string path = dir.file("settings.ini");
    struct Case {
        std::string bytes;
        ::mode_t mode;
    };
    // The rows share one path, so from the second on a shorter text replaces a longer one: 22
    // bytes, then 5, then none. The last row passes its length, 4, because its first byte is a
    // NUL.
    const Case cases[] = {
        {"a first, longer text\r\n", 0644},
        {"short", 0600},
        {"", 0640},
        {std::string("\0\r\n\xFF", 4), 0666 & ~0022},
    };
    for (const Case& c : cases) {
        replaceFile(path, c.bytes, c.mode, "the test file", GetParam());
        EXPECT_EQ(readFile(path), c.bytes);
        EXPECT_EQ(modeOf(path), c.mode);
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
}

TEST_P(FileReplace, AFailedReplaceLeavesTheEarlierFileAndNoTemporary)
{
    TempDir dir;
    const auto folderInTheWay = dir.path() / "in-the-way";
    std::filesystem::create_directory(folderInTheWay);
    // A plain file cannot be renamed over a folder, so the replace must fail; the one entry
    // counted below is that folder.
    EXPECT_THROW(replaceFile(folderInTheWay, "x", 0644, "the test file", GetParam()), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_directory(folderInTheWay));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    EXPECT_THROW(replaceFile(dir.path() / "missing" / "f", "x", 0644, "the test file", GetParam()), std::runtime_error);
}

TEST_P(FileReplace, AReaderSeesTheOldOrTheNewContentsOnly)
{
    TempDir dir;
    const std::string path = dir.file("settings.ini");
    // The two texts differ in length and letter, so a cut or mixed read equals neither.
    const std::string a(4096, 'a'), b(8192, 'b');
    replaceFile(path, a, 0644, "the test file", GetParam());
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string seen = readFile(path);
            if (seen != a && seen != b)
                ++torn;
            ++reads;
        }
    });
    // Runs at least 50 times, then on until the reader has finished 20 reads, but no further than
    // 100000. An even i writes b, so the first round already changes the file.
    for (int i = 0; i < 50 || (reads < 20 && i < 100000); ++i)
        replaceFile(path, i % 2 ? a : b, 0644, "the test file", GetParam());
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Flushes, FileReplace, ::testing::Values(Flush::ToDisk, Flush::None),
                         [](const auto& row) { return row.param == Flush::ToDisk ? "ToDisk" : "RenameOnly"; });
