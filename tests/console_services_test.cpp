// The terminal services say whether anybody can answer a prompt.
#include "tools/dlcli/ConsoleServices.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>

using namespace dl;

TEST(ConsoleServices, CanAskOnlyOnATerminalThatIsNotAtItsEnd)
{
    // /dev/null is a character device but no terminal, so opening it successfully is not enough
    // for a prompt.
    std::FILE* devNull = std::fopen("/dev/null", "r");
    ASSERT_NE(devNull, nullptr);
    EXPECT_FALSE(ConsoleServices(devNull, stderr).canAsk());
    std::fclose(devNull);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* pipeIn = ::fdopen(fds[0], "r");
    // The write end is still open here, so the pipe is not at its end; it is refused for not being
    // a terminal.
    EXPECT_FALSE(ConsoleServices(pipeIn, stderr).canAsk());
    std::fclose(pipeIn);
    ::close(fds[1]);

    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    // The stream takes over the descriptor, so the fclose below also closes `slave`.
    std::FILE* tty = ::fdopen(slave, "r");
    ConsoleServices terminal(tty, stderr);
    EXPECT_TRUE(terminal.canAsk());
    // Ctrl-D at the start of a line: the terminal's end of input.
    ASSERT_EQ(::write(master, "\x04", 1), 1);
    // The terminal turns the 0x04 on an empty line into a read of zero bytes, and fgetc then marks
    // the stream as ended. The descriptor is still a terminal, yet canAsk must now answer no.
    EXPECT_EQ(std::fgetc(tty), EOF);
    EXPECT_FALSE(terminal.canAsk());
    std::fclose(tty);
    ::close(master);
}
