// The disk under a download failing: a missing target folder, a folder the
// user may not write (as an unprivileged user, also when the suite runs as
// root) and a full disk (a small tmpfs). Each ends on the error path with no
// DLComplete, and what was on disk before stays as it was.
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace dl;
using namespace dl::test;
using ::testing::Contains;
using ::testing::Not;

namespace {

constexpr uid_t kNobody = 65534;

std::vector<std::string> errorEvents(const std::string& url)
{
    return {"DLError:Error Downloading File from : " + url, "StatusChange:Download Aborted Due To Error In Download!",
            "DLECode:1"};
}

std::vector<std::string> lastEvents(const std::vector<std::string>& events, std::size_t n)
{
    return {events.end() - static_cast<std::ptrdiff_t>(std::min(n, events.size())), events.end()};
}

bool isPrefixOf(const std::string& part, const std::string& whole)
{
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

enum class Method { DownLoad, DLResume };

// A header request and then the method, on a control of its own; its events.
std::vector<std::string> run(Method m, const std::string& url, const std::string& target)
{
    ControlFixture g;
    g.setUrl(url);
    g.setSaveLocation(target);
    g.control->getFileInformation();
    g.log.clear();
    if (m == Method::DownLoad)
        g.control->downLoad();
    else
        g.control->dlResume();
    return g.log.events;
}

// Runs `fn` as the unprivileged user when the suite runs as root: in a child
// process that drops to nobody, handing its events back through a pipe. The
// test server keeps serving from this process.
std::vector<std::string> runUnprivileged(const std::function<std::vector<std::string>()>& fn)
{
    if (::geteuid() != 0)
        return fn();
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        std::string out;
        for (const auto& e : fn())
            out += e + '\n';
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                ::_exit(4);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::vector<std::string> events;
    for (std::size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1)
        events.push_back(text.substr(b, e - b));
    return events;
}

// A tmpfs of `bytes` mounted on a fresh folder, for as long as it lives.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes)
    {
        const std::string opts = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string error_;
};

struct DiskFaults : ::testing::Test {
    TestServer server;
    TempDir dir;
    std::string body = generatedBytes(23, 0, 1024 * 1024);
    std::string url;

    void SetUp() override
    {
        Resource r;
        r.body = body;
        r.etag = "\"d1\"";
        server.resource("/big.bin", r);
        url = server.url("/big.bin");
    }
};

} // namespace

TEST_F(DiskFaults, AMissingFolderFailsWithoutCreatingAnything)
{
    const std::string target = dir.file("no-such-folder/big.bin");
    EXPECT_EQ(run(Method::DownLoad, url, target), errorEvents(url));
    EXPECT_EQ(run(Method::DLResume, url, target),
              (std::vector<std::string>{"DLError:Resume File Not Found!", "DLECode:6",
                                        "StatusChange:Resume File Not Found, Aborting Download!"}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("no-such-folder")));
}

TEST_F(DiskFaults, AFolderTheUserMayNotWriteKeepsWhatItHolds)
{
    struct Case {
        const char* name;
        Method method;
        const char* existing; // nullptr: no file there before
    };
    const Case cases[] = {
        {"DownLoad, no file before", Method::DownLoad, nullptr},
        {"DownLoad over an older file", Method::DownLoad, "an older copy"},
        {"DLResume of a part", Method::DLResume, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string target = folder.file("big.bin");
        const std::string before = c.method == Method::DLResume ? body.substr(0, 5000)
                                   : c.existing                 ? std::string(c.existing)
                                                                : "";
        if (c.method == Method::DLResume || c.existing) {
            writeFile(target, before);
            ::chmod(target.c_str(), 0444);
        }
        ::chmod(folder.path().c_str(), 0555);
        const auto events = runUnprivileged([&] { return run(c.method, url, target); });
        ::chmod(folder.path().c_str(), 0755);

        EXPECT_EQ(lastEvents(events, 3), errorEvents(url));
        EXPECT_THAT(events, Not(Contains("DLComplete")));
        EXPECT_EQ(std::filesystem::exists(target), c.method == Method::DLResume || c.existing);
        if (std::filesystem::exists(target)) {
            EXPECT_TRUE(readFile(target) == before);
        }
    }
}

// A disk that fills at the first write, and one that fills a few megabytes
// in, in the middle of a write: what the file holds then is the body's first
// bytes, and the download fails.
TEST_F(DiskFaults, AFullDiskFailsAndKeepsTheBytesWrittenSoFar)
{
    const std::string larger = generatedBytes(29, 0, 8 * 1024 * 1024);
    Resource r;
    r.body = larger;
    r.etag = "\"d2\"";
    server.resource("/larger.bin", r);
    const struct {
        std::size_t diskBytes;
        std::string path;
        const std::string& body;
    } cases[] = {{64 * 1024, "/big.bin", body}, {3 * 1024 * 1024 + 100 * 1024, "/larger.bin", larger}};
    for (const auto& c : cases)
        for (Method m : {Method::DownLoad, Method::DLResume}) {
            SCOPED_TRACE((m == Method::DownLoad ? "DownLoad, disk of " : "DLResume, disk of ") +
                         std::to_string(c.diskBytes));
            SmallDisk disk(c.diskBytes);
            if (!disk.mounted())
                GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error() << "); run the suite as root";
            const std::string target = disk.file("big.bin");
            const std::size_t prefix = m == Method::DLResume ? 16 * 1024 : 0;
            if (m == Method::DLResume)
                writeFile(target, c.body.substr(0, prefix));

            const std::string address = server.url(c.path);
            const auto events = run(m, address, target);
            EXPECT_EQ(lastEvents(events, 3), errorEvents(address));
            EXPECT_THAT(events, Not(Contains("DLComplete")));
            const std::string onDisk = readFile(target);
            EXPECT_GE(onDisk.size(), prefix);
            EXPECT_LT(onDisk.size(), c.body.size());
            EXPECT_TRUE(isPrefixOf(onDisk, c.body)) << onDisk.size() << " bytes on disk are not the body's first";
        }
}
