// Writing through the output file's buffer: pieces of every size, small ones
// gathered and large ones written as they are, reach the file whole and in
// order.
#include "platform/runtime/Text.h"
#include "platform/services/Files.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace dl;
using namespace dl::files;
using dl::test::TempDir;

namespace {

using dl::test::PrintTo;

// Feeds an output file pieces of chosen sizes and compares what reaches the disk with the same
// bytes gathered in memory. The sizes are built from the class's own buffer and direct-write
// limits, so the cases stay on the edges if those limits change. A last test covers a file that
// replaces an existing one.
constexpr std::size_t kBuffer = OutputFile::kBufferBytes;
constexpr std::size_t kDirect = OutputFile::kDirectBytes;

struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
};

std::vector<std::uint8_t> patterned(std::size_t n, std::size_t from)
{
    std::vector<std::uint8_t> v(n);
    // Each byte depends on its offset in the whole file, so pieces written out of order do not
    // match. Offsets 0, 1 and 2 give 0, 131 and 6; the division makes offset 256 give 1, not 0
    // again.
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
    // Closed before the file is read back, since small pieces may still sit in the buffer.
    file.close();
    const std::string written = dl::test::readFile(path);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the bytes differ";
}

// DirectAfterBuffered is the case for order: the 10 bytes still held must go out before the large
// piece that follows them. Nothing closes a file that was never written to, and Mixed has an empty
// piece between others.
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFile, AReplacingFileTakesThePathAtTheFirstBytesEvenWhenTheyAreLarge)
{
    TempDir dir;
    const std::string path = dir.file("target.bin");
    dl::test::writeFile(path, "the old file");
    auto file = OutputFile::replacing(fromUtf8(path));
    // Creating the object must not touch the path: the old file stays readable until the first
    // write.
    EXPECT_EQ(dl::test::readFile(path), "the old file") << "replaced before any byte";
    // Above the direct limit with nothing gathered before it, so the very first write is a large
    // one.
    const auto bytes = patterned(kDirect + 5, 0);
    file.write(bytes);
    file.close();
    EXPECT_TRUE(dl::test::readFile(path) == std::string(bytes.begin(), bytes.end()));
}
