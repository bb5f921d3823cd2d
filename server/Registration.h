// What registering the Downloader library writes into the component registry.
#pragma once

#include "downloader/Registry.h"

#include <string>
#include <vector>

namespace dl {

// Every record, for a library at `libraryPath`; unregistering removes exactly these.
std::vector<com::RegistryRecord> registrationRecords(const std::string& libraryPath);

} // namespace dl
