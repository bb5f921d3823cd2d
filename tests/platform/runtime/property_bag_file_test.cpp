// Saving a property bag file: replaced in one step, never through a file
// someone else left beside it, with the permissions it had.
#include "downloader/PropertyBag.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace dl::com;
using namespace dl::test;

namespace {

// Makes a bag with one entry, so two bags differ exactly when their chunks do and comparing
// entries() shows which save a file holds.
MemoryPropertyBag bagWithChunk(std::int32_t chunk)
{
    MemoryPropertyBag bag;
    bag.set(u"CHUNK", chunk);
    return bag;
}

::mode_t modeOf(const std::string& path)
{
    // Zeroed first, so a failed stat yields mode 0 and not whatever was on the stack.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(PropertyBagFile, ReplacedWholeLeavingNothingBeside)
{
    TempDir dir;
    const std::string bag = dir.file("a.bag");
    savePropertyBagFile(bag, bagWithChunk(2048));
    // The second save meets an existing file, which the first did not. Loading must then give
    // 4096, and the folder must list the bag's name alone.
    savePropertyBagFile(bag, bagWithChunk(4096));
    EXPECT_EQ(loadPropertyBagFile(bag).entries(), bagWithChunk(4096).entries());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.bag"});
}

TEST(PropertyBagFile, AFileLeftAtATemporaryNameIsNeverWrittenThrough)
{
    TempDir dir;
    const std::string bag = dir.file("a.bag");
    const std::string victim = dir.file("victim");
    writeFile(victim, "keep me");
    // Plants a link at the bag's name plus ".tmp". A save that opened that name for writing would
    // follow the link and overwrite the victim.
    std::filesystem::create_symlink(victim, bag + ".tmp");
    savePropertyBagFile(bag, bagWithChunk(2048));
    EXPECT_EQ(readFile(victim), "keep me");
    // If the planted link itself had been renamed to the bag's name, the bag would now be a link
    // to the victim.
    EXPECT_FALSE(std::filesystem::is_symlink(bag));
    EXPECT_EQ(loadPropertyBagFile(bag).entries(), bagWithChunk(2048).entries());
}

TEST(PropertyBagFile, KeepsItsPermissions)
{
    TempDir dir;
    const std::string bag = dir.file("private.bag");
    savePropertyBagFile(bag, bagWithChunk(2048));
    // A bag that did not exist gets 0644. After the chmod, the second save has to carry 0600 over
    // to the file that takes its place.
    EXPECT_EQ(modeOf(bag), 0644u);
    ::chmod(bag.c_str(), 0600);
    savePropertyBagFile(bag, bagWithChunk(4096));
    EXPECT_EQ(modeOf(bag), 0600u);
}

TEST(PropertyBagFile, AFolderThatIsMissingIsAClearErrorAndWritesNothing)
{
    TempDir dir;
    const std::string bag = dir.file("no/such/folder/a.bag");
    try {
        savePropertyBagFile(bag, bagWithChunk(2048));
        // FAIL returns from the test, so the checks further down run after a save that threw.
        FAIL() << "saved into a missing folder";
    } catch (const std::runtime_error& e) {
        // The message has to contain the full path, so that a user can tell which bag was not
        // saved.
        EXPECT_NE(std::string(e.what()).find(bag), std::string::npos) << e.what();
    }
    // Empty means that not even the first missing folder, "no", was created on the way.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A bag that is a symbolic link is saved into the link's target, replaced
// in one step; the link stays a link.
TEST(PropertyBagFile, ALinkedBagIsSavedIntoItsTarget)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "real");
    const std::string target = dir.file("real/settings.bag");
    savePropertyBagFile(target, bagWithChunk(256));
    const std::string link = dir.file("linked.bag");
    // A relative target counts from the folder that holds the link, not from the working
    // directory, so this one leads to real/settings.bag inside the temporary folder.
    std::filesystem::create_symlink("real/settings.bag", link);
    savePropertyBagFile(link, bagWithChunk(8192));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(loadPropertyBagFile(target).entries(), bagWithChunk(8192).entries());
    EXPECT_EQ(loadPropertyBagFile(link).entries(), bagWithChunk(8192).entries());
    // A link to a name not yet taken creates its target.
    const std::string dangling = dir.file("new.bag");
    // The folder "real" exists but the file in it does not, so the save has to work out the
    // target's path without finding a file there.
    std::filesystem::create_symlink("real/new-target.bag", dangling);
    savePropertyBagFile(dangling, bagWithChunk(512));
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(loadPropertyBagFile(dir.file("real/new-target.bag")).entries(), bagWithChunk(512).entries());
}

// What is no bag fails at once with its reason: nothing is read without end.
TEST(PropertyBagFile, WhatIsNoBagFailsAtOnceWithItsReason)
{
    TempDir dir;
    // Each row makes something at a path that is not a loadable bag, and gives the words the error
    // must contain.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    } cases[] = {
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "not a regular file"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"huge",
         [](const std::string& p) {
             // The content begins as a valid bag line, so the refusal has to come from the size
             // and not from the parsing.
             writeFile(p, "\"CHUNK\" Long 1\n");
             // The ull suffix matters: 3 << 30 is 3221225472, more than a 32-bit int holds.
             std::filesystem::resize_file(p, 3ull << 30); // sparse: no disk used
         },
         "larger than 1 MiB"},
        {"loop", [](const std::string& p) { std::filesystem::create_symlink(p, p); }, "cannot read"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        // An ASSERT inside a row's function returns from that function alone, so the load below
        // still runs after a failed mkfifo.
        c.make(path);
        try {
            loadPropertyBagFile(path);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // "cannot read" says why.
    try {
        // Loads the self-linked name left by the last row. A load that does not throw was already
        // reported in the loop, so here just the message is checked.
        loadPropertyBagFile(dir.file("loop"));
    } catch (const std::runtime_error& e) {
        // These words come from the system's text for ELOOP, "Too many levels of symbolic links".
        EXPECT_NE(std::string(e.what()).find("symbolic links"), std::string::npos) << e.what();
    }
}

// A link that another user planted at a bag's name, in a shared folder, would
// have the save replace the file of the user's that it names.
TEST(PropertyBagFile, ALinkOfAnotherUserIsNotSavedThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a link that another user owns";
    TempDir dir;
    const std::string victim = dir.file("victim.bag");
    savePropertyBagFile(victim, bagWithChunk(256));
    const std::string before = readFile(victim);
    const std::string link = dir.file("planted.bag");
    std::filesystem::create_symlink(victim, link);
    // lchown changes the owner of the link itself; chown would follow it and give the victim away,
    // and the link would still be ours.
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    try {
        savePropertyBagFile(link, bagWithChunk(8192));
        ADD_FAILURE() << "saved through the link";
    } catch (const std::runtime_error& e) {
        // The message names the link and its owner's uid, not the target, since the link is what
        // the user has to look at.
        EXPECT_NE(std::string(e.what()).find("A link of another user (uid 65534) is not followed: " + link),
                  std::string::npos)
            << e.what();
    }
    // The contents are compared as text, so a save that rewrote the victim with another chunk
    // would show. The link must also still be in place.
    EXPECT_EQ(readFile(victim), before);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}
