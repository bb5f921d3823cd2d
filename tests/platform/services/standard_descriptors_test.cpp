// A program started with standard descriptors closed: each closed one gets
// /dev/null, an open one is left alone, and the caller learns which were closed.
#include "platform/services/StandardDescriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace dl::services;

namespace {

bool isDevNull(int fd)
{
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

// Runs in a child, so the test's own descriptors stay as they are: 0 when all
// held, else the number of the first check that failed.
int closeThenFill(unsigned closed, int pipeEnd)
{
    // Standard output stands for an open descriptor that is not /dev/null.
    if (::dup2(pipeEnd, STDOUT_FILENO) < 0)
        return 10;
    for (int fd = 0; fd <= 2; ++fd)
        if (closed & (1u << fd))
            ::close(fd);
    const StandardDescriptors r = fillClosedStandardDescriptors();
    if (!r.ok)
        return 11;
    if (r.wasClosed != closed)
        return 12;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0)
            return 20 + fd;
        if ((closed & (1u << fd)) && !isDevNull(fd))
            return 30 + fd;
    }
    if (!(closed & kStdoutWasClosed) && isDevNull(STDOUT_FILENO))
        return 40;
    // What opens next takes a number above them.
    const int next = ::open("/dev/null", O_RDONLY);
    return next > 2 ? 0 : 50;
}

} // namespace

TEST(StandardDescriptors, EachClosedOneGetsDevNullAndTheOthersStay)
{
    const unsigned sets[] = {0,
                             kStdinWasClosed,
                             kStdoutWasClosed,
                             kStderrWasClosed,
                             kStdinWasClosed | kStdoutWasClosed,
                             kStdinWasClosed | kStderrWasClosed,
                             kStdinWasClosed | kStdoutWasClosed | kStderrWasClosed};
    for (const unsigned closed : sets) {
        SCOPED_TRACE("closed: " + std::to_string(closed));
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            ::_exit(closeThenFill(closed, p[1]));
        ::close(p[0]);
        ::close(p[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
