// Writing through the output file's buffer: pieces of every size, small ones
// gathered and large ones written as they are, reach the file whole and in
// order.
#include "downloader/Text.h"
#include "platform/services/Files.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <numeric>
#include <vector>

using namespace dl;
using namespace dl::files;
using dl::test::TempDir;

namespace {

using dl::test::PrintTo;

constexpr std::size_t kBuffer = OutputFile::kBufferBytes;
constexpr std::size_t kDirect = OutputFile::kDirectBytes;

struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
};

std::vector<std::uint8_t> patterned(std::size_t n, std::size_t from)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>((from + i) * 131 + (from + i) / 251);
    return v;
}

class OutputFilePieces : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(OutputFilePieces, ReachTheFileWholeAndInOrder)
{
    TempDir dir;
    const std::string path = dir.file("out.bin");
    auto file = OutputFile::create(fromUtf8(path));
    std::string expected;
    std::size_t at = 0;
    for (std::size_t n : GetParam().pieces) {
        const auto bytes = patterned(n, at);
        file.write(bytes);
        expected.append(bytes.begin(), bytes.end());
        at += n;
    }
    file.close();
    const std::string written = dl::test::readFile(path);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the bytes differ";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OutputFilePieces,
    ::testing::Values(Case{"Nothing", {}}, Case{"OneByte", {1}},
                      Case{"ChunksOf1024", std::vector<std::size_t>(600, 1024)},
                      Case{"JustBelowDirect", {kDirect - 1, kDirect - 1, kDirect - 1, kDirect - 1, kDirect - 1}},
                      Case{"DirectAfterBuffered", {10, kDirect, 7, kDirect + 1, 3}},
                      Case{"ChunksOf65536", std::vector<std::size_t>(9, kDirect)},
                      Case{"FillsTheBufferExactly", {kBuffer / 2, kBuffer / 2, 1}},
                      Case{"LargerThanTheBuffer", {5, kBuffer + 1, 2 * kBuffer, 9}},
                      Case{"Mixed", {1, 2, 1023, kDirect - 1, kDirect, 1, kBuffer - 3, 4, kBuffer, 0, 17}}),
    dl::test::RowName());

TEST(OutputFile, AReplacingFileTakesThePathAtTheFirstBytesEvenWhenTheyAreLarge)
{
    TempDir dir;
    const std::string path = dir.file("target.bin");
    dl::test::writeFile(path, "the old file");
    auto file = OutputFile::replacing(fromUtf8(path));
    EXPECT_EQ(dl::test::readFile(path), "the old file") << "replaced before any byte";
    const auto bytes = patterned(kDirect + 5, 0);
    file.write(bytes);
    file.close();
    EXPECT_TRUE(dl::test::readFile(path) == std::string(bytes.begin(), bytes.end()));
}

// A link of the user's own is written through by every way of opening, as
// curl and wget write through one: the file it leads to gets the bytes, in
// its own folder, and the link stays. Also when that file is not there yet.
TEST(OutputFile, EveryWayOfWritingGoesThroughTheUsersOwnLink)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "links");
    std::filesystem::create_directory(dir.path() / "files");
    const std::string link = dir.file("links/out.bin");
    const std::string file = dir.file("files/out.bin");
    const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
    using Open = OutputFile (*)(std::u16string_view);
    const struct {
        const char* name;
        Open open;
        bool existing;
        std::string after;
    } rows[] = {
        {"create", &OutputFile::create, true, "new"},
        {"openAt", [](std::u16string_view p) { return OutputFile::openAt(p, 3); }, true, "oldnew"},
        {"rewrite", &OutputFile::rewrite, true, "new"},
        {"replacing", &OutputFile::replacing, true, "new"},
        {"create of a file not there yet", &OutputFile::create, false, "new"},
        {"rewrite of a file not there yet", &OutputFile::rewrite, false, "new"},
        {"replacing a file not there yet", &OutputFile::replacing, false, "new"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(file);
        std::filesystem::remove(link);
        if (row.existing)
            dl::test::writeFile(file, "old");
        std::filesystem::create_symlink("../files/out.bin", link);
        auto f = row.open(fromUtf8(link));
        f.write(bytes);
        f.closeInPlace();
        EXPECT_EQ(dl::test::readFile(file), row.after);
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced";
        EXPECT_THAT(dl::test::hiddenFiles(dir.path() / "links"), ::testing::IsEmpty());
        EXPECT_THAT(dl::test::hiddenFiles(dir.path() / "files"), ::testing::IsEmpty());
    }
}

// A path of /proc/self/fd (/dev/stdout, a file a shell opened) names an open
// file, not a name in a folder: no new file can be made beside it, and the
// link itself must not be renamed over. Its file is written in place.
TEST(OutputFile, AnOpenDescriptorsFileIsWrittenInPlace)
{
    TempDir dir;
    const std::string file = dir.file("opened.bin");
    using Open = OutputFile (*)(std::u16string_view);
    const struct {
        const char* name;
        Open open;
    } rows[] = {{"rewrite", &OutputFile::rewrite}, {"replacing", &OutputFile::replacing}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dl::test::writeFile(file, "the old file");
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        auto f = row.open(fromUtf8(path));
        f.write(std::vector<std::uint8_t>{'n', 'e', 'w'});
        EXPECT_NO_THROW(f.closeInPlace());
        ::close(fd);
        EXPECT_EQ(dl::test::readFile(file), "new");
    }
}
