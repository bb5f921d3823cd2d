// The hand-off written and the window started.
#include "window/HandOver.h"

#include "window/ProgramFolders.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Leaves a download request in a file and starts the Fetchpane program that is to take it.
// handOver checks that the program can be run, fills in a missing file name, writes the hand-off
// and only then spawns, so the file is in place before the window looks for it. If the spawn
// fails, the file is removed again, provided it is still the one written here. Failures reach the
// caller as std::runtime_error.
extern char** environ;

namespace dl::window {

namespace {

// A spawn's attributes, freed however the spawn ends.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same attributes and actions twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

HandedOver handOver(const std::filesystem::path& programFolder, const HandOverRequest& request,
                    const HandOverStart& start)
{
    const std::filesystem::path window = programFolder / "Fetchpane";
    // Checked before anything is written, so a missing program leaves no hand-off behind.
    if (::access(window.c_str(), X_OK) != 0)
        throw std::runtime_error("Fetchpane is not beside this program: " + window.string() + ": " +
                                 std::strerror(errno));
    HandOffExtras extras = request.extras;
    // Follows from the request's empty name, whatever the caller set in its extras.
    extras.nameFromAddress = request.file.empty();
    const std::string file = request.file.empty() ? defaultFileName(request.url) : request.file;

    HandedOver done;
    // Device and inode of the file written here, kept to recognise it after a failed spawn.
    struct stat ours {};
    try {
        const ProgramFolders folders = programFolders(programFolder);
        // Thrown inside the try so that it gets the same opening words as a failed write.
        if (!folders.handOffProblem.empty())
            throw std::runtime_error(folders.handOffProblem);
        const HandOffWritten written = writeHandOffFile(
            folders.handOff, handOffBytes(request.url, file, currentUserName(), extras), std::chrono::seconds(10));
        done.handOffFile = written.path;
        done.replacedWaiting = written.replacedWaiting;
        ::lstat(written.path.c_str(), &ours);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the hand-off file could not be written: ") + e.what());
    }

    SpawnSetup setup;
    short flags = 0;
    if (start.ownSession)
        flags |= POSIX_SPAWN_SETSID;
    if (start.quietStreams) {
        // Away from the caller altogether: what a browser ignored or blocked
        // for its host is the window's again.
        flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        sigset_t all, none;
        sigfillset(&all);
        // The action for SIGKILL and SIGSTOP cannot be changed, so they stay out of the set.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&setup.attributes, &all);
        posix_spawnattr_setsigmask(&setup.attributes, &none);
        // Each open lands on the given descriptor number and replaces what the child would inherit
        // there.
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                             0);
    }
    // The signal sets above take effect only through their flags, and this call sets all flags at
    // once, so it comes after they are gathered.
    posix_spawnattr_setflags(&setup.attributes, flags);
    std::string program = window.string();
    char* childArgv[] = {program.data(), nullptr};
    const int spawned =
        ::posix_spawn(&done.window, program.c_str(), &setup.actions, &setup.attributes, childArgv, environ);
    // posix_spawn returns the error number itself; errno is not used.
    if (spawned != 0) {
        // No window takes it: the hand-off goes, unless another launcher's
        // has taken its place.
        struct stat now {};
        // The path alone proves nothing: another launcher may have replaced the file after its
        // patience ran out. Its file then has a different inode and is left alone.
        if (::lstat(done.handOffFile.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev)
            ::unlink(done.handOffFile.c_str());
        throw std::runtime_error("Fetchpane could not be started: " + program + ": " + std::strerror(spawned));
    }
    return done;
}

} // namespace dl::window
