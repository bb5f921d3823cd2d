// fetchpane-open: the launcher of the Fetchpane beside it. It writes the
// hand-off file where that Fetchpane takes it, starts the window and
// returns. Without an address it asks for one.
#include "platform/services/StandardDescriptors.h"
#include "window/AddressDialog.h"
#include "window/BrowserHosts.h"
#include "window/HandOver.h"
#include "window/ProgramFolders.h"

#include <QApplication>
#include <QMessageBox>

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

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] = "usage: fetchpane-open [--wait] [URL [FILE]]\n"
                          "       fetchpane-open --register-browsers [-u]\n"
                          "Hands URL to the Fetchpane window, which saves it as FILE (by default the\n"
                          "name the reply gives, else the address's last part) in the user's download\n"
                          "folder. Without URL it asks for one. --wait waits for the window and exits\n"
                          "with its status. --register-browsers lets this user's Chromium, Google\n"
                          "Chrome and Firefox start the Fetchpane extension's host beside this\n"
                          "program; -u takes that back.\n";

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
    bool registerBrowsers = false;
    bool undo = false; // -u
    std::vector<std::string> positional;
};

// --register-browsers [-u]: the host manifests in this user's browser folders.
int registerHost(const Args& args, const char* argv0)
{
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
        std::fputs("fetchpane-open: HOME names no folder, so the browsers' folders are unknown\n", stderr);
        return kFailed;
    }
    try {
        if (args.undo) {
            for (const fs::path& f : dl::window::unregisterBrowsers(home))
                std::printf("removed %s\n", f.c_str());
            return 0;
        }
        const fs::path host = dl::window::executableFolder(argv0) / dl::window::kHostProgram;
        if (::access(host.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "fetchpane-open: the browsers' host is not beside this program: %s: %s\n",
                         host.c_str(), std::strerror(errno));
            return kFailed;
        }
        for (const fs::path& f : dl::window::registerBrowsers(home, host))
            std::printf("wrote %s\n", f.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fetchpane-open: %s\n", e.what());
        return kFailed;
    }
    return 0;
}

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
        } else if (options && a == "--register-browsers") {
            args.registerBrowsers = true;
        } else if (options && a == "-u") {
            args.undo = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "fetchpane-open: unknown option %s\n%s", a.c_str(), kUsage);
            return kUsageError;
        } else {
            args.positional.push_back(a);
        }
    }
    if (args.undo && !args.registerBrowsers) {
        std::fprintf(stderr, "fetchpane-open: -u goes with --register-browsers\n%s", kUsage);
        return kUsageError;
    }
    if (args.registerBrowsers) {
        if (!args.positional.empty() || args.wait) {
            std::fprintf(stderr, "fetchpane-open: --register-browsers takes no address\n%s", kUsage);
            return kUsageError;
        }
        return registerHost(args, argv[0]);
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
    const std::string file = args.positional.size() == 2 ? args.positional[1] : std::string();
    if (const std::string why = dl::window::fileNameProblem(file.empty() ? dl::window::defaultFileName(url) : file);
        !why.empty()) {
        report(shortened(file.empty() ? dl::window::defaultFileName(url) : file) + ": " + why, argc, argv);
        return kUsageError;
    }

    // The window beside this program, which reads its hand-off from the
    // folder of its own rule. Without --wait the window lives on its own:
    // a terminal that closes does not end its download.
    dl::window::HandedOver done;
    try {
        dl::window::HandOverRequest request;
        request.url = url;
        request.file = file;
        dl::window::HandOverStart start;
        start.ownSession = !args.wait;
        done = dl::window::handOver(dl::window::executableFolder(argv[0]), request, start);
    } catch (const std::exception& e) {
        report(e.what(), argc, argv);
        return kFailed;
    }
    if (done.replacedWaiting)
        std::fprintf(stderr, "fetchpane-open: replaced a hand-off file no window had taken: %s\n",
                     done.handOffFile.c_str());
    const pid_t pid = done.window;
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
