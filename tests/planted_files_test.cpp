// What another user may have left at or beside a download's target in a
// shared sticky folder such as /tmp: a FIFO at the validator's name, a link or
// a FIFO at the target's, the hidden part of a download in another PID
// namespace. Through dlcli as a user runs it, and through the control.
#include "support/Harness.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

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
    RunResult dlcli(std::vector<std::string> args)
    {
        args.insert(args.begin(), DLCLI);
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
