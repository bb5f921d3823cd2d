// Saving a property bag file: replaced in one step, never through a file
// someone else left beside it, with the permissions it had.
#include "platform/runtime/PropertyBag.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace dl::com;
using namespace dl::test;

namespace {

// Writes small bags to a temporary folder with savePropertyBagFile and judges each save by what is
// then on disk. bagWithChunk makes bags that differ in one value, so loading the file back tells
// which save it holds, and modeOf supplies the permission checks.
MemoryPropertyBag bagWithChunk(std::int32_t chunk)
{
    MemoryPropertyBag bag;
    bag.set(u"CHUNK", chunk);
    return bag;
}

::mode_t modeOf(const std::string& path)
{
    // Zeroed first, so a failed stat yields mode 0, which matches neither 0644 nor 0600.
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(PropertyBagFile, ReplacedWholeLeavingNothingBeside)
{
    TempDir dir;
    const std::string bag = dir.file("a.bag");
    savePropertyBagFile(bag, bagWithChunk(2048));
    savePropertyBagFile(bag, bagWithChunk(4096));
    EXPECT_EQ(loadPropertyBagFile(bag).entries(), bagWithChunk(4096).entries());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Comparing the whole listing also catches a temporary file left behind, which would add a
    // second name.
    EXPECT_EQ(names, std::vector<std::string>{"a.bag"});
}

TEST(PropertyBagFile, AFileLeftAtATemporaryNameIsNeverWrittenThrough)
{
    TempDir dir;
    const std::string bag = dir.file("a.bag");
    const std::string victim = dir.file("victim");
    writeFile(victim, "keep me");
    // Opening this name for writing would follow the link and overwrite victim.
    std::filesystem::create_symlink(victim, bag + ".tmp");
    savePropertyBagFile(bag, bagWithChunk(2048));
    EXPECT_EQ(readFile(victim), "keep me");
    // Renaming the planted link over the bag would leave a link here.
    EXPECT_FALSE(std::filesystem::is_symlink(bag));
    EXPECT_EQ(loadPropertyBagFile(bag).entries(), bagWithChunk(2048).entries());
}

TEST(PropertyBagFile, KeepsItsPermissions)
{
    TempDir dir;
    const std::string bag = dir.file("private.bag");
    savePropertyBagFile(bag, bagWithChunk(2048));
    EXPECT_EQ(modeOf(bag), 0644u);
    ::chmod(bag.c_str(), 0600);
    savePropertyBagFile(bag, bagWithChunk(4096));
    // 0600 differs from the 0644 of a new file, so a replacement made with default permissions
    // fails here.
    EXPECT_EQ(modeOf(bag), 0600u);
}

TEST(PropertyBagFile, AFolderThatIsMissingIsAClearErrorAndWritesNothing)
{
    TempDir dir;
    const std::string bag = dir.file("no/such/folder/a.bag");
    try {
        savePropertyBagFile(bag, bagWithChunk(2048));
        FAIL() << "saved into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(bag), std::string::npos) << e.what();
    }
    // Also fails if the save created part of the missing path, such as "no".
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
