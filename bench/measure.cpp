// Runs one command and prints its wall time, user and system CPU seconds and
// peak resident size: what /usr/bin/time gives, at microsecond resolution, so
// downloads of a few milliseconds can be compared too.
//   dl_measure [--quiet] -- COMMAND [ARGS...]
// Prints "wall user sys maxrss_kib exit_status voluntary_switches" on one line.
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double monotonic()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    bool quiet = false;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--quiet") == 0)
            quiet = true;
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        } else
            break;
    }
    if (first >= argc) {
        std::fputs("usage: dl_measure [--quiet] -- COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    const double start = monotonic();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("dl_measure: fork");
        return 2;
    }
    if (pid == 0) {
        if (quiet) {
            // The command's own output would only disturb the figures.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        execvp(argv[first], argv + first);
        std::perror("dl_measure: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("dl_measure: wait");
            return 2;
        }
    }
    const double wall = monotonic() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %.6f %.6f %ld %d %ld\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss,
                code, usage.ru_nvcsw);
    return 0;
}
