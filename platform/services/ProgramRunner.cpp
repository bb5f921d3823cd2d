// The program runner on Linux: parsing of the command lines, and xdg-open
// started with posix_spawn.
#include "platform/services/ProgramRunner.h"

#include "platform/runtime/AsciiHttp.h"
#include "downloader/Text.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace dl {

namespace {

bool startsWithVerb(std::u16string_view line, std::u16string_view verb)
{
    if (line.size() < verb.size())
        return false;
    for (std::size_t i = 0; i < verb.size(); ++i)
        if (ascii::lower(line[i]) != verb[i])
            return false;
    return true;
}

} // namespace

std::optional<ProgramCommand> parseCommandLine(std::u16string_view line)
{
    ProgramCommand cmd;
    if (startsWithVerb(line, u"start ")) {
        cmd.kind = ProgramCommand::Kind::Open;
        line.remove_prefix(6);
    } else if (startsWithVerb(line, u"explorer ")) {
        cmd.kind = ProgramCommand::Kind::Browse;
        line.remove_prefix(9);
    } else {
        return std::nullopt;
    }
    line = ascii::trim(line);
    if (!line.empty() && line.front() == u'"') {
        // The closing quote is the line's last character: a quote inside the
        // argument belongs to it, it does not end it.
        if (line.size() < 2 || line.back() != u'"')
            return std::nullopt;
        line = line.substr(1, line.size() - 2);
    }
    if (line.empty())
        return std::nullopt;
    cmd.argument = std::u16string(line);
    return cmd;
}

bool spawnDetached(const std::string& program, const std::string& argument)
{
    if (argument.find('\0') != std::string::npos)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener must not read the window's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string arg0 = program, arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    reapInBackground(pid); // off the window's thread
    return true;
}

void reapInBackground(int pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool DesktopRunner::run(std::u16string_view commandLine, int)
{
    const auto cmd = parseCommandLine(commandLine);
    if (!cmd)
        return false;
    const auto arg = toUtf8Strict(cmd->argument);
    if (!arg)
        return false;
    return spawnDetached("xdg-open", *arg);
}

} // namespace dl
