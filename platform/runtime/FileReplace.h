// Replacing a small file in one step, so that readers and a crash only ever
// see the old contents or the new ones, never a part.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace dl::com {

// Whether the new contents are on the disk when replaceFile returns.
enum class Flush {
    ToDisk, // the file and the rename are flushed: durable, but on ext4 an
    // fsync commits the whole journal, waiting for every other file's
    // writeback (a download just written, for one)
    None, // only the rename: readers see the old or the new contents, and
    // ext4 starts the new file's writeback itself when it replaces one
};

// Writes `bytes` to a temporary file of its own beside `path` (two writers
// never share one), flushes it as `flush` says and renames it over `path`.
// Throws std::runtime_error naming `what` ("the registry file") and the
// reason; the temporary file is removed on failure.
void replaceFile(const std::filesystem::path& path, std::string_view bytes, ::mode_t mode, const std::string& what,
                 Flush flush = Flush::ToDisk);

} // namespace dl::com
