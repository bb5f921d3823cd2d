// What another user may have left at or beside a download's target in a
// shared sticky folder such as /tmp: a FIFO or a file of theirs at the
// validator's name, a link, a FIFO or a regular file at the target's, the
// hidden part of a download in another PID namespace; and the user's own
// links, which are written through. Through dlcli as a user runs it, and
// through the control.
#include "support/Harness.h"
#include "support/NoUserAttributes.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include "platform/services/Files.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

using namespace dl;
using namespace dl::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kPlanter = 4242; // leaves a file where another user will download
constexpr uid_t kVictim = 4243; // downloads there

struct Planted : ::testing::Test {
    TempDir dir;
    TestServer server;
    std::map<std::string, std::string> env{{"DL_REGISTRY_FILE", dir.file("registry.ini")}};
    std::filesystem::path shared = dir.path() / "shared"; // as /tmp: sticky, anyone may write
    std::string body = generatedBytes(71, 0, 40000);

    void SetUp() override
    {
        const RunResult r = runProcess({DLREG, DOWNLOADER_LIBRARY}, env);
        ASSERT_EQ(r.status, 0) << r.err;
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        server.resource("/x.bin", {.body = body, .etag = "\"v1\""});
    }
    std::string at(const std::string& name) const { return (shared / name).string(); }
    // A run that would wait for ever is ended, and fails, instead of hanging the suite.
    RunResult dlcli(std::vector<std::string> args, uid_t as = ::geteuid())
    {
        args.insert(args.begin(), DLCLI);
        if (as != ::geteuid()) // root's child becomes that user before dlcli starts
            args.insert(args.begin(), {"setpriv", "--reuid=" + std::to_string(as), "--regid=" + std::to_string(as),
                                       "--clear-groups"});
        return runProcess(args, env, std::chrono::seconds(20));
    }
};

// Test and take the lock a writer holds on the whole file.
bool lockWhole(int fd)
{
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

} // namespace

// A FIFO at `.NAME.validator` held every download of NAME up: at the first
// chunk, and on -c when the part carries no attribute.
TEST_F(Planted, AFifoAtTheValidatorsNameHoldsNoDownloadUp)
{
    const std::string target = at("x.bin");
    const std::string validator = at(".x.bin.validator");
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "-c of a part" : "a download");
        std::filesystem::remove(target);
        std::filesystem::remove(validator);
        ASSERT_EQ(::mkfifo(validator.c_str(), 0666), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(validator.c_str(), kNobody, kNobody), 0);
        }
        std::vector<std::string> args{"-q", server.url("/x.bin"), target};
        if (resume) {
            writeFile(target, body.substr(0, 1500));
            args.insert(args.begin(), "-c");
        }
        const RunResult r = dlcli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readFile(target) == body) << readFile(target).size() << " bytes";
        if (resume) {
            EXPECT_EQ(server.requests().back().header("Range").value_or(""), "bytes=1500-");
        }
    }
}

// A link that another user planted at the target is not followed for a
// resume or a write (a victim's file once grew by the server's bytes and the
// output said "saved"), nor is another user's FIFO written; the user's own
// and root's are.
TEST_F(Planted, AnotherUsersLinkOrFifoAtTheTargetIsNeitherFollowedNorWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a link or a FIFO that another user owns";
    const std::string target = at("x.bin");
    const std::string victim = dir.file("victim.txt"); // the user's own, outside the shared folder
    const std::string nothing = dir.file("not-yet.txt");
    const std::string head = body.substr(0, 9);
    const std::string refusedLink = "A link of another user (uid 65534) is not followed: " + target;
    enum class Plant { LinkToVictim, LinkToNothing, Fifo };
    enum class Outcome { Refused, LinkReplaced, Appended };
    struct Row {
        const char* name;
        bool resume;
        Plant plant;
        uid_t owner;
        Outcome outcome;
        std::string cause; // when refused
    } rows[] = {
        {"-c through another user's link", true, Plant::LinkToVictim, kNobody, Outcome::Refused, refusedLink},
        {"a download through another user's link to no file", false, Plant::LinkToNothing, kNobody, Outcome::Refused,
         refusedLink},
        {"a download into another user's FIFO", false, Plant::Fifo, kNobody, Outcome::Refused,
         "A FIFO of another user (uid 65534) is not written: " + target},
        {"-c of another user's FIFO", true, Plant::Fifo, kNobody, Outcome::Refused,
         "No file to resume: Not a regular file (a FIFO): " + target},
        // Not followed: the new file takes the link's place.
        {"a download over another user's link to a file", false, Plant::LinkToVictim, kNobody, Outcome::LinkReplaced},
        {"-c through root's link", true, Plant::LinkToVictim, 0, Outcome::Appended},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(target);
        std::filesystem::remove(nothing);
        writeFile(victim, head);
        if (row.plant == Plant::Fifo)
            ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
        else
            std::filesystem::create_symlink(row.plant == Plant::LinkToVictim ? victim : nothing, target);
        ASSERT_EQ(::lchown(target.c_str(), row.owner, row.owner), 0);
        std::vector<std::string> args{"-q", server.url("/x.bin"), target};
        if (row.resume)
            args.insert(args.begin(), "-c");

        const RunResult r = dlcli(args);
        switch (row.outcome) {
        case Outcome::Refused:
            EXPECT_EQ(r.status, 3) << r.err; // the file class
            EXPECT_THAT(r.err, HasSubstr("dlcli: " + server.url("/x.bin") + ": " + row.cause));
            EXPECT_THAT(r.err, Not(HasSubstr("saved")));
            EXPECT_TRUE(readFile(victim) == head) << readFile(victim).size() << " bytes in the file the link names";
            EXPECT_FALSE(std::filesystem::exists(nothing)) << "created through the link";
            break;
        case Outcome::LinkReplaced:
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(std::filesystem::is_symlink(target));
            EXPECT_TRUE(readFile(target) == body);
            EXPECT_TRUE(readFile(victim) == head);
            break;
        case Outcome::Appended:
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readFile(victim) == body) << readFile(victim).size() << " bytes";
            break;
        }
    }
}

// The rule behind the refusals, where the suite cannot make files of another user.
TEST(PlantedFiles, OnlyTheUsersOwnAndRootsLinksAndFifosAreTrusted)
{
    const struct {
        uid_t owner, self;
        bool trusted;
    } rows[] = {
        {1000, 1000, true}, {0, 1000, true}, {0, 0, true}, {65534, 1000, false}, {1001, 1000, false}, {1000, 0, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(files::trustedOwner(r.owner, r.self), r.trusted) << "owner " << r.owner << ", user " << r.self;
}

// A hidden part is stale only when no process holds its lock, whatever its
// PID says: the PID of a download in a container that shares the folder
// names no process here.
TEST(PlantedFiles, OnlyAHiddenPartThatNobodyHoldsIsCleanedUp)
{
    TestServer server;
    TempDir dir;
    const std::string body = generatedBytes(72, 0, 5000);
    server.reply("/x.bin", {.body = body});
    const std::string target = dir.file("x.bin");
    const std::string held = ".x.bin.part-999999999-0"; // no such process in this namespace
    const std::string left = ".x.bin.part-999999998-0"; // of a process killed outright
    writeFile(dir.file(held), "another namespace's download");
    writeFile(dir.file(left), "left behind");
    // Another open file description: its lock conflicts as another process's would.
    const int other = ::open(dir.file(held).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(lockWhole(other)) << std::strerror(errno);

    ControlFixture g;
    g.setUrl(server.url("/x.bin"));
    g.setSaveLocation(target);
    std::optional<bool> ownTaken; // whether the download's own part could be locked meanwhile
    g.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
        if (id != ids::event::kStatusChange || !narrow(args[0].toText()).starts_with("Opening "))
            return;
        for (const std::string& name : hiddenFiles(dir.path())) {
            if (name == held || name == left)
                continue;
            const int fd = ::open(dir.file(name).c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                ownTaken = lockWhole(fd);
                ::close(fd);
            }
        }
    };
    g.control->getFileInformation();
    g.control->downLoad();
    ::close(other);
    EXPECT_EQ(g.log.events.back(), "StatusChange:Download Successful!");
    EXPECT_TRUE(readFile(target) == body);
    EXPECT_THAT(hiddenFiles(dir.path()), ::testing::ElementsAre(held));
    ASSERT_TRUE(ownTaken.has_value()) << "no hidden part of the download's own when it opened its file";
    EXPECT_FALSE(*ownTaken) << "the download's own part was not held";
}

// What openRegular makes of each kind of thing at a name: only a regular file
// is opened, nothing waits, and the reason names what was there.
TEST(PlantedFiles, OpenRegularOpensNothingButARegularFile)
{
    TempDir dir;
    writeFile(dir.file("file"), "x");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink(dir.file("file"), dir.file("link"));
    const struct {
        const char* name;
        int flags;
        bool opened;
        std::string problem; // when not opened
    } rows[] = {
        {"file", O_RDONLY | O_NOFOLLOW, true, ""},
        {"fifo", O_RDONLY | O_NOFOLLOW, false, "Not a regular file (a FIFO): "},
        {"fifo", O_WRONLY, false, "Not a regular file (a FIFO): "}, // no reader: ENXIO
        {"folder", O_RDONLY, false, "Not a regular file (a folder): "},
        {"link", O_RDONLY | O_NOFOLLOW, false, "Not a regular file (a symbolic link): "},
        {"link", O_RDONLY, true, ""},
        {"missing", O_RDONLY, false, "No such file or directory: "},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ((r.flags & O_NOFOLLOW) ? ", O_NOFOLLOW" : ""));
        const std::string path = dir.file(r.name);
        const files::RegularFile f = files::openRegular(path, r.flags);
        EXPECT_EQ(f.fd >= 0, r.opened);
        if (f.fd >= 0) {
            EXPECT_EQ(::fcntl(f.fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
            ::close(f.fd);
        } else {
            EXPECT_EQ(files::openProblem(f, path), r.problem + path);
            EXPECT_EQ(f.missing(), std::string(r.name) == "missing");
        }
    }
}

namespace {

// A folder made for one case, `mode` exactly (no umask), of `owner`.
std::filesystem::path folderFor(const TempDir& dir, const std::string& name, ::mode_t mode, uid_t owner)
{
    const std::filesystem::path f = dir.path() / name;
    std::filesystem::create_directory(f);
    EXPECT_EQ(::chown(f.c_str(), owner, owner), 0) << std::strerror(errno);
    EXPECT_EQ(::chmod(f.c_str(), mode), 0) << std::strerror(errno);
    return f;
}

// What another user leaves for a victim to continue: a head of its own, and
// anyone may write it.
void plant(const std::string& path, const std::string& bytes)
{
    writeFile(path, bytes);
    ASSERT_EQ(::chown(path.c_str(), kPlanter, kPlanter), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
}

uid_t ownerOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

} // namespace

// Every way the control writes a file refuses another user's regular file in
// a folder others can write, whichever way others can write it; once a
// file's head was chosen by its owner, who also keeps it, what is added runs
// as theirs. In a folder only the user and root can write, it is written.
TEST(PlantedFiles, NoWayOfWritingTouchesAnotherUsersFileInASharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that another user owns";
    TempDir dir;
    const std::string planted = "#!/bin/sh\necho planted\n";
    const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
    const struct {
        const char* name;
        std::function<void(const std::string&)> open;
    } ways[] = {
        {"create", [&](const std::string& p) { files::OutputFile::create(fromUtf8(p)).write(bytes); }},
        {"openAt", [&](const std::string& p) { files::OutputFile::openAt(fromUtf8(p), 4).write(bytes); }},
        {"rewrite", [&](const std::string& p) { files::OutputFile::rewrite(fromUtf8(p)).write(bytes); }},
        {"replacing", [&](const std::string& p) { files::OutputFile::replacing(fromUtf8(p)).write(bytes); }},
        {"fileLength", [&](const std::string& p) { files::fileLength(fromUtf8(p)); }},
    };
    const struct {
        const char* name;
        ::mode_t mode;
        uid_t owner;
        bool shared;
    } folders[] = {
        {"sticky, as /tmp", 01777, 0, true}, {"world-writable", 0777, 0, true},
        {"group-writable", 0775, 0, true},   {"the planter's own", 0755, kPlanter, true},
        {"the user's own", 0755, 0, false},
    };
    int n = 0;
    for (const auto& folder : folders) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.name) + " in a folder " + folder.name);
            const std::filesystem::path f = folderFor(dir, "f" + std::to_string(n++), folder.mode, folder.owner);
            const std::string path = (f / "installer.sh").string();
            plant(path, planted);
            if (!folder.shared) {
                EXPECT_NO_THROW(way.open(path));
                continue;
            }
            try {
                way.open(path);
                ADD_FAILURE() << "written";
            } catch (const files::FileError& e) {
                EXPECT_EQ(std::string(e.what()), "A file of another user (uid 4242) is not written: " + path);
            }
            EXPECT_TRUE(readFile(path) == planted) << readFile(path).size() << " bytes";
            EXPECT_EQ(ownerOf(path), kPlanter);
            EXPECT_THAT(hiddenFiles(f), ::testing::IsEmpty());
        }
    }
}

// The issue as a victim meets it: uid 4243 continues (or downloads over) a
// file that uid 4242 planted, visible or hidden, and got "saved" with the
// planter's head before the real tail, in a file the planter still owned.
// Now a file error names it, and the file stays as it was planted.
TEST_F(Planted, AnotherUsersFileIsNeitherContinuedNorWrittenByDlcli)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can plant a file of another user and run dlcli as a third";
    const std::string planted = "echo planted\n";
    const struct {
        const char* name;
        bool resume;
        const char* file;
        ::mode_t folderMode;
        uid_t folderOwner;
        uid_t runner;
        bool refused;
    } rows[] = {
        {"-c in a sticky folder", true, "installer.sh", 01777, 0, kVictim, true},
        {"a download over it", false, "installer.sh", 01777, 0, kVictim, true},
        {"a download into a hidden one", false, ".cfg", 01777, 0, kVictim, true},
        {"-c in a group-writable folder", true, "installer.sh", 0775, 0, kVictim, true},
        {"root's -c", true, "installer.sh", 01777, 0, 0, true},
        {"-c in the user's own folder", true, "installer.sh", 0755, kVictim, kVictim, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path f = folderFor(dir, "d" + std::to_string(n++), row.folderMode, row.folderOwner);
        const std::string target = (f / row.file).string();
        plant(target, planted);
        std::vector<std::string> args{"-q", "-o", target, server.url("/x.bin")};
        if (row.resume)
            args.insert(args.begin(), "-c");

        const RunResult r = dlcli(args, row.runner);
        if (!row.refused) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readFile(target) == planted + body.substr(planted.size()));
            continue;
        }
        EXPECT_EQ(r.status, 3) << r.err; // the file class
        EXPECT_THAT(r.err, HasSubstr("dlcli: " + server.url("/x.bin") +
                                     ": A file of another user (uid 4242) is not written: " + target));
        EXPECT_THAT(r.err, Not(HasSubstr("saved")));
        EXPECT_TRUE(readFile(target) == planted) << readFile(target).size() << " bytes";
        EXPECT_EQ(ownerOf(target), kPlanter);
        const std::vector<std::string> hidden =
            row.file[0] == '.' ? std::vector<std::string>{row.file} : std::vector<std::string>{};
        EXPECT_EQ(hiddenFiles(f), hidden) << "a part left beside";
    }
}

// Where the file system keeps no attributes, the validator of a part lies in
// `.NAME.validator`: another user's file there chose the If-Range of the
// user's resume (and with it whether the server's range is appended). Only
// the user's own, or root's, is read; another user's is left as it is.
TEST(PlantedFiles, AValidatorFileOfAnotherUserIsNoValidator)
{
    TestServer server;
    const std::string body = generatedBytes(73, 0, 6000);
    server.resource("/x.bin", {.body = body, .etag = "\"v1\""});
    NoUserAttributesDir dir;
    const std::string target = dir.file("x.bin");
    const std::string beside = dir.file(".x.bin.validator");
    const struct {
        const char* name;
        uid_t owner;
        std::optional<std::string> ifRange; // sent with the range
    } rows[] = {
        {"the user's own", ::geteuid(), "\"v1\""},
        {"root's", 0, "\"v1\""},
        {"another user's", kPlanter, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.owner != ::geteuid() && ::geteuid() != 0)
            GTEST_SKIP() << "the user's own validator file was read; only root can make one of root or another user";
        writeFile(target, body.substr(0, 2000));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // As the control writes it: the part's device and inode, then the value.
        const std::string kept = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "\n\"v1\"";
        writeFile(beside, kept);
        ASSERT_EQ(::chown(beside.c_str(), row.owner, row.owner), 0) << std::strerror(errno);

        EXPECT_EQ(resumeInNewControl(server.url("/x.bin"), target).back(), "StatusChange:Download Successful!");
        EXPECT_EQ(server.requests().back().header("Range").value_or(""), "bytes=2000-");
        EXPECT_EQ(server.requests().back().header("If-Range"), row.ifRange);
        EXPECT_TRUE(readFile(target) == body) << readFile(target).size() << " bytes";
        if (row.ifRange) {
            EXPECT_FALSE(std::filesystem::exists(beside)) << "left beside a whole file";
        } else {
            EXPECT_EQ(readFile(beside), kept) << "another user's file was changed";
        }
        std::filesystem::remove(beside);
    }
}

// A link of the user's own (or root's) is written through, as curl and wget
// do: the file it leads to gets the bytes and the link stays, for a download
// over an existing file, one to a file not there yet and a resume. The new
// file is made in the folder of the file the link leads to, and takes that
// file's place, not the link's; before its first bytes nothing is there.
TEST_F(Planted, TheUsersOwnLinkIsWrittenThrough)
{
    const std::filesystem::path elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const std::string file = (elsewhere / "x.bin").string();
    const std::string link = at("x.bin"); // in the shared folder
    const std::string hop = at("hop"); // a second link of the chain
    enum class Call { DownLoad, DLResume };
    const struct {
        const char* name;
        Call call;
        std::optional<std::string> before; // in the file the link leads to
        bool chain; // link -> hop (relative) -> file
    } rows[] = {
        {"a download over an existing file", Call::DownLoad, "the old file", false},
        {"a download over an existing file through a chain of links", Call::DownLoad, "the old file", true},
        {"a download of a file not there yet", Call::DownLoad, std::nullopt, false},
        {"a resume", Call::DLResume, body.substr(0, 3000), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(file);
        std::filesystem::remove(link);
        std::filesystem::remove(hop);
        if (row.before)
            writeFile(file, *row.before);
        if (row.chain) {
            std::filesystem::create_symlink(file, hop);
            std::filesystem::create_symlink("hop", link);
        } else {
            std::filesystem::create_symlink(file, link);
        }

        ControlFixture g;
        g.setUrl(server.url("/x.bin"));
        g.setSaveLocation(link);
        std::string atOpening; // what the folders held when the file was opened
        g.log.handler = [&](com::DispId id, std::span<com::Variant> args) {
            if (id != ids::event::kStatusChange || !narrow(args[0].toText()).starts_with("Opening "))
                return;
            atOpening = std::to_string(hiddenFiles(elsewhere).size()) + " hidden beside the file, " +
                        std::to_string(hiddenFiles(shared).size()) + " beside the link, the file " +
                        (std::filesystem::exists(file) ? readFile(file) : std::string("absent"));
        };
        g.control->getFileInformation();
        if (row.call == Call::DownLoad)
            g.control->downLoad();
        else
            g.control->dlResume();

        EXPECT_EQ(g.log.events.back(), "StatusChange:Download Successful!");
        std::error_code ec;
        EXPECT_EQ(std::filesystem::read_symlink(link, ec).string(), row.chain ? "hop" : file)
            << "the link was replaced";
        EXPECT_TRUE(readFile(file) == body) << readFile(file).size() << " bytes in the file the link leads to";
        if (row.call == Call::DownLoad) {
            EXPECT_EQ(atOpening,
                      "1 hidden beside the file, 0 beside the link, the file " + row.before.value_or("absent"));
        }
        EXPECT_THAT(hiddenFiles(elsewhere), ::testing::IsEmpty());
        EXPECT_THAT(hiddenFiles(shared), ::testing::IsEmpty());
    }
}
