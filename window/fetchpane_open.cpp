// fetchpane-open: the launcher of the Fetchpane beside it. It writes the
// hand-off file where that Fetchpane takes it, starts the window and
// returns. Without an address it asks for one.
#include "platform/services/StandardDescriptors.h"
#include "window/AddressDialog.h"
#include "window/HandOffWriter.h"
#include "window/ProgramFolders.h"

#include <QApplication>
#include <QMessageBox>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] = "usage: fetchpane-open [--wait] [URL [FILE]]\n"
                          "Hands URL to the Fetchpane window, which saves it as FILE (by default the\n"
                          "address's last part) in the user's download folder. Without URL it asks\n"
                          "for one. --wait waits for the window and exits with its status.\n";

// An exit status of its own for each kind of failure, as dlcli's are.
constexpr int kFailed = 1, kUsageError = 2;

// Nobody can answer a dialog without a display, nor on the offscreen platform.
bool canShowWindows()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string p = platform ? platform : "";
    if (p.rfind("offscreen", 0) == 0 || p.rfind("minimal", 0) == 0)
        return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !p.empty() || (x && *x) || (wayland && *wayland);
}

// Made only when a window is shown: without a display Qt cannot start.
std::optional<QApplication> app;

QApplication& application(int& argc, char** argv)
{
    if (!app) {
        app.emplace(argc, argv);
        QApplication::setApplicationName("Fetchpane");
        QApplication::setDesktopFileName("fetchpane");
        QApplication::setWindowIcon(QIcon(":/fetchpane/fetchpane.png"));
    }
    return *app;
}

// Said on standard error; started from a menu, where nobody reads that,
// in a message box too.
void report(const std::string& text, int& argc, char** argv)
{
    std::fprintf(stderr, "fetchpane-open: %s\n", text.c_str());
    if (!::isatty(STDIN_FILENO) && !::isatty(STDERR_FILENO) && canShowWindows()) {
        application(argc, argv);
        QMessageBox::warning(nullptr, "Fetchpane", QString::fromStdString(text));
    }
}

// A text for a message: one of thousands of characters is cut, at a
// character, so that the message stays readable.
std::string shortened(const std::string& s)
{
    constexpr std::size_t kShown = 60;
    if (s.size() <= kShown)
        return s;
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return s.substr(0, cut) + "...";
}

struct Args {
    bool wait = false;
    std::vector<std::string> positional;
};

int run(int& argc, char** argv)
{
    Args args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-h" || a == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && a == "--wait") {
            args.wait = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "fetchpane-open: unknown option %s\n%s", a.c_str(), kUsage);
            return kUsageError;
        } else {
            args.positional.push_back(a);
        }
    }
    if (args.positional.size() > 2) {
        std::fprintf(stderr, "fetchpane-open: too many arguments: one address, then the file name\n%s", kUsage);
        return kUsageError;
    }

    std::string url;
    if (args.positional.empty()) {
        if (!canShowWindows()) {
            std::fprintf(stderr, "fetchpane-open: no address given, and no display to ask for one on\n%s", kUsage);
            return kUsageError;
        }
        application(argc, argv);
        dl::window::AddressDialog dialog;
        if (dialog.exec() != QDialog::Accepted)
            return kFailed; // the user cancelled: nothing to do
        url = dialog.address().toStdString();
    } else {
        url = args.positional[0];
    }
    if (const std::string why = dl::window::addressProblem(url); !why.empty()) {
        report(shortened(url) + ": " + why, argc, argv);
        return kUsageError;
    }
    const std::string file = args.positional.size() == 2 ? args.positional[1] : dl::window::defaultFileName(url);
    if (const std::string why = dl::window::fileNameProblem(file); !why.empty()) {
        report(shortened(file) + ": " + why, argc, argv);
        return kUsageError;
    }

    // The window beside this program, and the folder that window reads its
    // hand-off from, by the window's own rule.
    const fs::path folder = dl::window::executableFolder(argv[0]);
    const fs::path window = folder / "Fetchpane";
    if (::access(window.c_str(), X_OK) != 0) {
        report("Fetchpane is not beside this program: " + window.string() + ": " + std::strerror(errno), argc, argv);
        return kFailed;
    }
    dl::window::HandOffWritten written;
    struct stat ours {};
    try {
        const dl::window::ProgramFolders folders = dl::window::programFolders(folder);
        if (!folders.handOffProblem.empty())
            throw std::runtime_error(folders.handOffProblem);
        const fs::path& handOffFolder = folders.handOff;
        written = dl::window::writeHandOffFile(handOffFolder,
                                               dl::window::handOffBytes(url, file, dl::window::currentUserName()),
                                               std::chrono::seconds(10));
        ::lstat(written.path.c_str(), &ours);
    } catch (const std::exception& e) {
        report(std::string("the hand-off file could not be written: ") + e.what(), argc, argv);
        return kFailed;
    }
    if (written.replacedWaiting)
        std::fprintf(stderr, "fetchpane-open: replaced a hand-off file no window had taken: %s\n",
                     written.path.c_str());

    // Without --wait the window lives on its own: a terminal that closes
    // does not end its download.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (!args.wait)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program = window.string();
    char* childArgv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, childArgv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        // No window takes it: the hand-off goes, unless another launcher's
        // has taken its place.
        struct stat now {};
        if (::lstat(written.path.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev)
            ::unlink(written.path.c_str());
        report("Fetchpane could not be started: " + program + ": " + std::strerror(spawned), argc, argv);
        return kFailed;
    }
    if (!args.wait)
        return 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return kFailed;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file: the hand-off must not land on a closed 1 or 2.
    dl::services::fillClosedStandardDescriptors();
    Q_INIT_RESOURCE(fetchpane);
    const int status = run(argc, argv);
    app.reset(); // before the statics Qt's teardown still needs
    return status;
}
