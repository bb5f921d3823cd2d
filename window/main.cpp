// Fetchpane: the download window a launcher starts after leaving DINFO.tmp in
// the program's folder (installed: the per-user data folder). It takes no
// arguments.
#include "platform/qt/QtServices.h"
#include "downloader/Text.h"
#include "platform/services/ProgramRunner.h"
#include "platform/services/StandardDescriptors.h"
#include "window/Commands.h"
#include "window/Form2.h"
#include "window/Opener.h"
#include "window/Program.h"
#include "window/WebBrowser.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path executableFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return exe.parent_path();
    // No /proc (a bare chroot): Qt finds the program from argv[0] and PATH,
    // so an installed program is still known for one.
    const QString dir = QCoreApplication::applicationDirPath();
    return dir.isEmpty() ? fs::current_path() : fs::path(QFile::encodeName(dir).toStdString());
}

// The page where the control's code is published: the setting, else the
// documentation installed beside the program, else the source tree's.
std::u16string codePage(const fs::path& exeFolder)
{
    if (*FETCHPANE_CODE_PAGE)
        return dl::fromUtf8(FETCHPANE_CODE_PAGE);
    const fs::path installed = exeFolder.parent_path() / FETCHPANE_DOCDIR / "README.md";
    return dl::fromUtf8("file://" +
                        (fs::exists(installed) ? installed.string() : std::string(FETCHPANE_SOURCE_README)));
}

} // namespace

int main(int argc, char** argv)
{
    dl::services::fillClosedStandardDescriptors();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Fetchpane");
    QApplication::setDesktopFileName("fetchpane");
    Q_INIT_RESOURCE(fetchpane);

    dl::QtServices shown;
    dl::window::UnattendedServices unattended; // offscreen, nobody answers a box
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    dl::QtServices& services = offscreen ? unattended : shown;
    dl::window::DesktopOpener runner;
    dl::window::DetachedStarter starter;
    const fs::path exeFolder = executableFolder();
    dl::window::Form2Options options;
    try {
        const dl::window::ProgramFolders folders = dl::window::programFolders(exeFolder);
        options.folder = folders.handOff;
        options.settingsFolder = folders.settings;
        options.downloadsFolder = folders.downloads;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fetchpane: %s\n", e.what());
        return 1;
    }
    options.runner = &runner;
    options.browser = dl::window::defaultWebBrowser(dl::window::DesktopFolders::fromEnvironment());
    options.starter = &starter;
    options.services = &services;
    options.codePage = codePage(exeFolder);
    options.registerCommand = dl::window::registerCommand(exeFolder, fs::path(FETCHPANE_LIBDIR) / "downloader");
    options.closeOnSignals = true;
    return dl::window::runFetchpane(std::move(options));
}
