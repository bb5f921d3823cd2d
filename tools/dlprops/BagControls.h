// The frame's controls: one DownLoad control per property-bag file, created by
// its programmatic name through the component registry, loaded from its bag
// and saved back to it.
#pragma once

#include "downloader/DownLoadClient.h"

#include <filesystem>
#include <string>
#include <vector>

namespace dl::props {

struct BagControl {
    std::filesystem::path bag;
    DownLoadClient control;
};

struct Opened {
    std::vector<BagControl> controls;
    std::string error; // empty on success
};

// A file that does not exist gives a new control; a malformed or unreadable
// one is an error, and nothing is created.
Opened openControls(const std::vector<std::filesystem::path>& bags);

// Saves each control whole to its bag (values equal to their defaults left
// out), each bag replaced in one step. Returns an error text, empty on success.
std::string saveControls(std::vector<BagControl>& controls);

} // namespace dl::props
