// The trash as the window uses it, and what becomes of a file of the
// download's name: moved to the trash, put back, and a cut download kept as
// NAME.part. Each test has a data folder (its home trash) of its own; the
// cases on a file system of their own (a tmpfs) need root to mount it.
#include "window/EarlierCopy.h"
#include "window/Trash.h"

#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

using namespace dl::window;
using dl::test::readFile;
using dl::test::TempDir;
using dl::test::writeFile;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

namespace {

using dl::test::PrintTo;

// The test's own data folder, so its home trash is the test's.
class OwnDataFolder {
public:
    explicit OwnDataFolder(const fs::path& data)
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            old_ = old;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    ~OwnDataFolder() { old_ ? ::setenv("XDG_DATA_HOME", old_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }

private:
    std::optional<std::string> old_;
};

// A tmpfs mounted on a fresh folder: a file system without the home trash.
class OtherFileSystem {
public:
    OtherFileSystem()
    {
        if (::geteuid() == 0 && ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0)
            mounted_ = true;
    }
    ~OtherFileSystem()
    {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const fs::path& top() const { return dir_.path(); }

private:
    TempDir dir_;
    bool mounted_ = false;
};

std::vector<std::string> names(const fs::path& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

const std::string kInfoPattern =
    "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n";

std::string infoPath(const fs::path& info)
{
    const std::string text = readFile(info.string());
    EXPECT_THAT(text, MatchesRegex(kInfoPattern));
    const auto start = text.find("Path=") + 5;
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace

TEST(Trash, AFileGoesToTheHomeTrashSayingWhereItCameFromAndComesBack)
{
    TempDir dir;
    const OwnDataFolder data(dir.path() / "data");
    const fs::path folder = fs::canonical(dir.path()) / "folder";
    fs::create_directories(folder);
    const fs::path file = folder / "a b%\xc3\xa9.bin";
    writeFile(file.string(), "first");

    const TrashResult first = moveToTrash(file);
    ASSERT_TRUE(first.trashed) << first.why;
    const fs::path trash = dir.path() / "data" / "Trash";
    EXPECT_EQ(first.trashed->file, trash / "files" / file.filename());
    EXPECT_EQ(first.trashed->info, trash / "info" / (file.filename().string() + ".trashinfo"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(readFile(first.trashed->file.string()), "first");
    // Absolute in the home trash, each byte but the plain ones escaped.
    EXPECT_EQ(infoPath(first.trashed->info), folder.string() + "/a%20b%25%C3%A9.bin");
    struct stat st {};
    ASSERT_EQ(::stat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The same name again: an entry of its own.
    writeFile(file.string(), "second");
    const TrashResult second = moveToTrash(file);
    ASSERT_TRUE(second.trashed) << second.why;
    EXPECT_EQ(second.trashed->file.filename().string(), file.filename().string() + ".2");
    EXPECT_EQ(readFile(second.trashed->file.string()), "second");
    EXPECT_EQ(readFile(first.trashed->file.string()), "first");

    EXPECT_EQ(restoreFromTrash(*first.trashed, file), "");
    EXPECT_EQ(readFile(file.string()), "first");
    EXPECT_FALSE(fs::exists(first.trashed->info));
    // Never over a file that has the name now.
    EXPECT_EQ(restoreFromTrash(*second.trashed, file), "another file has taken its name");
    EXPECT_EQ(readFile(file.string()), "first");
    EXPECT_EQ(readFile(second.trashed->file.string()), "second");
    EXPECT_TRUE(fs::exists(second.trashed->info));
}

TEST(Trash, AFileOnAnotherFileSystemGoesToTheTrashAtItsTop)
{
    TempDir dir;
    const OwnDataFolder data(dir.path() / "data");
    const OtherFileSystem other;
    if (!other.mounted())
        GTEST_SKIP() << "needs root to mount a file system of its own";
    const std::string uid = std::to_string(::geteuid());
    fs::create_directories(other.top() / "sub");
    writeFile((other.top() / "sub" / "y.bin").string(), "y");
    const TrashResult own = moveToTrash(other.top() / "sub" / "y.bin");
    ASSERT_TRUE(own.trashed) << own.why;
    EXPECT_EQ(own.trashed->file, other.top() / (".Trash-" + uid) / "files" / "y.bin");
    EXPECT_EQ(infoPath(own.trashed->info), "sub/y.bin"); // relative to the top
    EXPECT_THAT(names(dir.path() / "data"), IsEmpty()) << "the home trash was used";

    // An administrator's shared .Trash, sticky: the user's folder in it.
    fs::create_directory(other.top() / ".Trash");
    ::chmod((other.top() / ".Trash").c_str(), 01777);
    writeFile((other.top() / "z.bin").string(), "z");
    const TrashResult shared = moveToTrash(other.top() / "z.bin");
    ASSERT_TRUE(shared.trashed) << shared.why;
    EXPECT_EQ(shared.trashed->file, other.top() / ".Trash" / uid / "files" / "z.bin");
    EXPECT_EQ(infoPath(shared.trashed->info), "z.bin");
}

// Nowhere to put it: the file stays, nothing is made in the working folder
// (where an implementation without a trash folder may put its files/ and
// info/), and the reason names the file system.
TEST(Trash, WhereNoTrashCanBeMadeTheFileStaysWhereItIs)
{
    TempDir dir, cwd;
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{before};

    // The data folder under a file: no home trash for a file beside it.
    writeFile(dir.file("a-file"), "");
    {
        const OwnDataFolder data(dir.path() / "a-file" / "data");
        writeFile(dir.file("f.bin"), "stays");
        const TrashResult r = moveToTrash(dir.path() / "f.bin");
        EXPECT_FALSE(r.trashed);
        EXPECT_THAT(r.why, HasSubstr("Not a directory"));
        EXPECT_EQ(readFile(dir.file("f.bin")), "stays");
    }
    // A file system whose .Trash-UID is a file.
    const OtherFileSystem other;
    if (other.mounted()) {
        const OwnDataFolder data(dir.path() / "data");
        writeFile((other.top() / (".Trash-" + std::to_string(::geteuid()))).string(), "");
        writeFile((other.top() / "g.bin").string(), "stays");
        const TrashResult r = moveToTrash(other.top() / "g.bin");
        EXPECT_FALSE(r.trashed);
        EXPECT_THAT(r.why, HasSubstr("no trash can be made on the file system of " + other.top().string()));
        EXPECT_EQ(readFile((other.top() / "g.bin").string()), "stays");
    }
    EXPECT_THAT(names(cwd.path()), IsEmpty());
}

struct PartCase {
    const char* name;
    std::string file, part;
};

TEST(EarlierCopy, APartNameFitsAFileName)
{
    std::string accented; // 127 two-byte characters after one byte: 255 bytes
    for (int i = 0; i < 127; ++i)
        accented += "\xc3\xa9";
    const PartCase cases[] = {
        {"short", "f.bin", "f.bin.part"},
        {"hidden", ".f", ".f.part"},
        {"255 bytes", std::string(255, 'n'), std::string(250, 'n') + ".part"},
        {"cut at a character", "x" + accented, "x" + accented.substr(0, 248) + ".part"},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(partName(fs::path("/d") / c.file), fs::path("/d") / c.part);
        EXPECT_LE(partName(fs::path("/d") / c.file).filename().string().size(), 255u);
    }
}

// What putBack finds after a download that did not complete, and what it does.
struct PutBackCase {
    const char* name;
    bool earlier; // a file had the name before
    std::optional<std::string> left; // what the download left under the name
    std::optional<std::string> olderPart; // NAME.part before, "/" for a folder
    std::string target, part; // then: the name's content ("" none), NAME.part's
    bool inTrash; // the earlier file is still in the trash
    std::string says;
};

const PutBackCase kPutBack[] = {
    {"nothing_arrived", true, std::nullopt, std::nullopt, "earlier", "", false, "The earlier f.bin is back in place."},
    {"a_cut_download", true, "cut", std::nullopt, "earlier", "cut", false,
     "What arrived is kept as f.bin.part. The earlier f.bin is back in place."},
    {"an_older_part", true, "cut", "older part", "earlier", "cut", false,
     "What arrived is kept as f.bin.part. The earlier f.bin is back in place."},
    {"no_earlier_file", false, "cut", std::nullopt, "", "cut", false, "What arrived is kept as f.bin.part."},
    {"no_earlier_file_and_nothing_arrived", false, std::nullopt, std::nullopt, "", "", false, ""},
    {"a_folder_named_f_bin_part", true, "cut", "/", "cut", "", true,
     "What arrived stays as f.bin, cut short: it could not be renamed f.bin.part (something that is not a file has "
     "that name). The earlier f.bin stays in the trash as "},
};

struct PutBack : ::testing::TestWithParam<PutBackCase> {};

TEST_P(PutBack, TheCutDownloadIsNamedSoAndTheEarlierFileComesBack)
{
    const PutBackCase& c = GetParam();
    TempDir dir;
    const OwnDataFolder data(dir.path() / "data");
    const fs::path target = dir.path() / "f.bin", part = dir.path() / "f.bin.part";
    if (c.earlier)
        writeFile(target.string(), "earlier");
    if (c.olderPart == "/")
        fs::create_directory(part);
    else if (c.olderPart)
        writeFile(part.string(), *c.olderPart);

    EarlierCopy copy(target);
    const std::string aside = copy.setAside();
    EXPECT_EQ(aside, c.earlier ? "The earlier f.bin was moved to the trash." : "");
    EXPECT_FALSE(fs::exists(target));
    if (c.left)
        writeFile(target.string(), *c.left);
    const std::string said = copy.putBack();
    EXPECT_THAT(said, ::testing::StartsWith(c.says));

    EXPECT_EQ(fs::exists(target) ? readFile(target.string()) : "", c.target);
    EXPECT_EQ(fs::is_regular_file(part) ? readFile(part.string()) : "", c.part);
    EXPECT_EQ(copy.inTrash().has_value(), c.inTrash);
    const fs::path trash = dir.path() / "data" / "Trash";
    if (c.inTrash) {
        EXPECT_EQ(readFile(copy.inTrash()->file.string()), "earlier");
    } else {
        EXPECT_THAT(names(trash / "files"), IsEmpty());
        EXPECT_THAT(names(trash / "info"), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PutBack, ::testing::ValuesIn(kPutBack), dl::test::RowName());

// No trash on the download's file system: the earlier file is left to the
// download, which replaces it, and the notes say so; one the download did
// not touch is said to be unchanged.
TEST(EarlierCopy, WithoutATrashTheFileIsLeftToTheDownloadAndTheNotesSaySo)
{
    TempDir dir;
    const OwnDataFolder data(dir.path() / "data");
    const OtherFileSystem other;
    if (!other.mounted())
        GTEST_SKIP() << "needs root to mount a file system of its own";
    writeFile((other.top() / (".Trash-" + std::to_string(::geteuid()))).string(), "");
    const fs::path target = other.top() / "f.bin";

    writeFile(target.string(), "earlier");
    EarlierCopy untouched(target);
    EXPECT_THAT(untouched.setAside(), ::testing::AllOf(HasSubstr("The earlier f.bin could not be moved to the trash ("),
                                                       HasSubstr("): the download replaces it.")));
    EXPECT_EQ(readFile(target.string()), "earlier");
    EXPECT_EQ(untouched.putBack(), "The earlier f.bin is unchanged.");
    EXPECT_EQ(readFile(target.string()), "earlier");

    EarlierCopy replaced(target);
    replaced.setAside();
    fs::remove(target);
    writeFile(target.string(), "cut"); // a new file, as the control makes it
    EXPECT_EQ(replaced.putBack(), "What arrived is kept as f.bin.part. The earlier f.bin was replaced.");
    EXPECT_EQ(readFile((other.top() / "f.bin.part").string()), "cut");
}
