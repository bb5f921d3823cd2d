// Host manifests, written and removed.
#include "window/BrowserHosts.h"

#include "platform/runtime/FileReplace.h"
#include "window/ProgramFolders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace dl::window {

namespace fs = std::filesystem;

// Builds the JSON manifest that tells a browser which program to start for the extension, and
// installs or removes it in a fixed set of per-user folders. Registering and unregistering walk
// the same folder list and use the same file name, so one finds what the other wrote. Both return
// the paths they changed and throw at the first failure, leaving the folders already handled as
// they are.
std::string hostManifest(BrowserFamily family, const fs::path& hostProgram)
{
    QJsonObject m;
    m["name"] = kHostName;
    m["description"] = "Fetchpane, the download window";
    m["path"] = QString::fromStdString(hostProgram.string());
    m["type"] = "stdio";
    if (family == BrowserFamily::Chromium)
        m["allowed_origins"] = QJsonArray{QString("chrome-extension://%1/").arg(kChromiumExtensionId)};
    else
        m["allowed_extensions"] = QJsonArray{kGeckoExtensionId};
    return QJsonDocument(m).toJson(QJsonDocument::Indented).toStdString();
}

// Dropping a folder from this list also stops unregisterBrowsers from removing a manifest written
// there earlier.
std::vector<ManifestFolder> userManifestFolders(const fs::path& home)
{
    return {
        {BrowserFamily::Chromium, home / ".config/chromium/NativeMessagingHosts"},
        {BrowserFamily::Chromium, home / ".config/google-chrome/NativeMessagingHosts"},
        {BrowserFamily::Firefox, home / ".mozilla/native-messaging-hosts"},
    };
}

namespace {

fs::path manifestFile(const ManifestFolder& f) { return f.folder / (std::string(kHostName) + ".json"); }

} // namespace

std::vector<fs::path> registerBrowsers(const fs::path& home, const fs::path& hostProgram)
{
    std::vector<fs::path> written;
    for (const ManifestFolder& f : userManifestFolders(home)) {
        // A non-empty result is the reason for the failure.
        if (const std::string why = makeFolders(f.folder); !why.empty())
            throw std::runtime_error(why);
        const fs::path file = manifestFile(f);
        // Mode 0644 lets only the owner change the file.
        com::replaceFile(file, hostManifest(f.family, hostProgram), 0644, "the host manifest", com::Flush::ToDisk);
        written.push_back(file);
    }
    return written;
}

std::vector<fs::path> unregisterBrowsers(const fs::path& home)
{
    std::vector<fs::path> removed;
    for (const ManifestFolder& f : userManifestFolders(home)) {
        const fs::path file = manifestFile(f);
        // Removal is tried without looking first. A missing file or folder is no error, so a
        // second call returns an empty list.
        if (::unlink(file.c_str()) == 0)
            removed.push_back(file);
        else if (errno != ENOENT && errno != ENOTDIR)
            throw std::runtime_error("cannot remove the host manifest " + file.string() + ": " + std::strerror(errno));
    }
    return removed;
}

} // namespace dl::window
