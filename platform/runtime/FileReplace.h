// Replacing a small file in one step, so that readers and a crash only ever
// see the old contents or the new ones, never a part.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace dl::com {

// Writes `bytes` to a temporary file of its own beside `path` (two writers
// never share one), flushes it to the disk and renames it over `path`.
// Throws std::runtime_error naming `what` ("the registry file") and the
// reason; the temporary file is removed on failure.
void replaceFile(const std::filesystem::path& path, std::string_view bytes, ::mode_t mode, const std::string& what);

} // namespace dl::com
