// The browsers' way to Fetchpane: the native messaging host's name, the
// extension's fixed IDs, the host manifests the browsers look for and the
// folders a user's browsers read them from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dl::window {

// Set where the program is built (window/CMakeLists.txt), which writes the
// system manifests with the same values.
inline constexpr char kHostName[] = FETCHPANE_HOST_NAME;
inline constexpr char kChromiumExtensionId[] = FETCHPANE_CHROMIUM_ID;
inline constexpr char kGeckoExtensionId[] = FETCHPANE_GECKO_ID;
inline constexpr char kHostProgram[] = "fetchpane-host";

enum class BrowserFamily { Chromium, Firefox };

// The host manifest for `family` (JSON): the host's name and program, and
// the extension allowed to start it (allowed_origins by the Chromium ID,
// allowed_extensions by the Firefox ID).
std::string hostManifest(BrowserFamily family, const std::filesystem::path& hostProgram);

struct ManifestFolder {
    BrowserFamily family;
    std::filesystem::path folder;
};
// Where the browsers of the user with home folder `home` look for a host:
// Chromium, Google Chrome and Firefox.
std::vector<ManifestFolder> userManifestFolders(const std::filesystem::path& home);

// Writes the manifest of the host `hostProgram` into every folder of
// userManifestFolders (made where missing), each in one step; returns the
// files written. Throws std::runtime_error naming the file that could not be.
std::vector<std::filesystem::path> registerBrowsers(const std::filesystem::path& home,
                                                    const std::filesystem::path& hostProgram);
// Removes those manifests; returns the files removed. Throws as above.
std::vector<std::filesystem::path> unregisterBrowsers(const std::filesystem::path& home);

} // namespace dl::window
