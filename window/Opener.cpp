// xdg-open waited for by a thread of its own, its status handed back to the
// window's thread through Qt's event queue.
#include "window/Opener.h"

#include "downloader/Text.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace dl::window {

// The waiting threads hold this, not the runner: a report that comes after
// the runner has gone finds no receiver and is dropped.
struct DesktopOpener::State {
    std::mutex mutex;
    QObject* receiver = nullptr; // lives on the starting thread
};

DesktopOpener::DesktopOpener() : state_(std::make_shared<State>()) { state_->receiver = new QObject; }

DesktopOpener::~DesktopOpener()
{
    const std::lock_guard lock(state_->mutex);
    delete state_->receiver; // its pending reports go with it
    state_->receiver = nullptr;
}

bool DesktopOpener::runWatched(std::u16string_view commandLine, int, Ended ended)
{
    const auto cmd = parseCommandLine(commandLine);
    if (!cmd)
        return false;
    const auto arg = toUtf8Strict(cmd->argument);
    if (!arg || arg->find('\0') != std::string::npos)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener must not read the window's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string program = "xdg-open", argument = *arg;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    // Waited for off the window's thread: the opener may run the program it
    // starts in the foreground, for as long as that program runs.
    std::thread([pid, state = state_, ended = std::move(ended)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!ended)
            return;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const std::lock_guard lock(state->mutex);
        if (state->receiver)
            QMetaObject::invokeMethod(
                state->receiver, [ended, code] { ended(code); }, Qt::QueuedConnection);
    }).detach();
    return true;
}

std::string openerProblem(std::string_view what, bool started, int status)
{
    const std::string w(what);
    if (!started)
        return "Cannot open " + w + ": the desktop's opener xdg-open could not be started.";
    switch (status) {
    case 0: return {};
    case 2: return "Cannot open " + w + ": it is not there.";
    case 3: return "No program opens " + w + ": the desktop has none set for it.";
    default:
        return "Cannot open " + w + ": the program for it failed (xdg-open ended with status " +
               std::to_string(status) + ").";
    }
}

} // namespace dl::window
