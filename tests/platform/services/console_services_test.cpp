// The terminal services: whether anybody can answer a prompt, and what a box
// shows on the terminal.
#include "platform/services/ConsoleServices.h"
#include "downloader/Text.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace dl;

TEST(ConsoleServices, CanAskOnlyOnATerminalThatIsNotAtItsEnd)
{
    std::FILE* devNull = std::fopen("/dev/null", "r");
    ASSERT_NE(devNull, nullptr);
    // The null device opens and reads fine but is no terminal, so nobody could answer there.
    EXPECT_FALSE(ConsoleServices(devNull, stderr).canAsk());
    std::fclose(devNull);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* pipeIn = ::fdopen(fds[0], "r");
    // The write end is still open here, so the pipe is not at its end: the refusal has to come
    // from its not being a terminal.
    EXPECT_FALSE(ConsoleServices(pipeIn, stderr).canAsk());
    std::fclose(pipeIn);
    ::close(fds[1]);

    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    // The stream takes over the slave descriptor, so closing the stream closes it too and only the
    // master is closed by hand.
    std::FILE* tty = ::fdopen(slave, "r");
    ConsoleServices terminal(tty, stderr);
    EXPECT_TRUE(terminal.canAsk());
    // Ctrl-D at the start of a line: the terminal's end of input.
    ASSERT_EQ(::write(master, "\x04", 1), 1);
    // With the line still empty, Ctrl-D makes the read return no bytes, which sets the stream's
    // end-of-file mark. The same object must then change its answer, so one worked out once in the
    // constructor would fail here.
    EXPECT_EQ(std::fgetc(tty), EOF);
    EXPECT_FALSE(terminal.canAsk());
    std::fclose(tty);
    ::close(master);
}

TEST(TerminalText, ControlCharactersAreEscapedAndTheRestIsKept)
{
    struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"plain text, caf\u00e9 \u20ac", "plain text, caf\xC3\xA9 \xE2\x82\xAC"},
        {u"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {u"line\r\nnext\tcol\x7f", "line\\x0D\\x0Anext\\x09col\\x7F"},
        {u"\u009b"
         "31m and \u0085",
         "\\u009B31m and \\u0085"},
        {u"C:\\File2.txt", "C:\\File2.txt"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable(c.in), c.out);
}

TEST(ConsoleServices, ABoxShowsItsLinesAndEscapesEveryOtherControl)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    std::FILE* devNull = std::fopen("/dev/null", "r");
    ConsoleServices(devNull, out).messageBox(u"first\r\nsecond \x1b[2K", u"Title", box::kStyleOk);
    // The memory stream sets the text and size only on a flush or close, so this must come before
    // they are read; the buffer is then the caller's to free.
    std::fclose(out);
    std::fclose(devNull);
    EXPECT_EQ(std::string(text, size), "\nTitle: first\nsecond \\x1B[2K\n");
    std::free(text);
}

// The console's wait runs the pump's work first, then sleeps on the
// descriptor alone: a readable one ends it at once.
TEST(ConsoleServices, AWaitPumpsAndEndsWhenTheDescriptorIsReadable)
{
    ConsoleServices s(nullptr, stderr);
    int pumps = 0;
    s.onPump = [&] { ++pumps; };
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The byte is waiting before the call, so the pump has to run once even when no sleep is
    // needed.
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    const auto start = std::chrono::steady_clock::now();
    s.pumpUntilReadable(p[0], 20000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "slept past the descriptor";
    EXPECT_EQ(pumps, 1);
    ::close(p[0]);
    ::close(p[1]);
}
