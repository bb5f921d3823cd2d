// A program started with standard input, output or error closed would hand
// those numbers to the first files and pipes it opens, and then read or write
// them by accident. Daemons put /dev/null there first; so do our programs.
#pragma once

namespace dl::services {

// Bits of the standard descriptors found closed (1 << fd).
inline constexpr unsigned kStdinWasClosed = 1u << 0, kStdoutWasClosed = 1u << 1, kStderrWasClosed = 1u << 2;

struct StandardDescriptors {
    unsigned wasClosed = 0; // the descriptors this call filled
    bool ok = true; // false when /dev/null could not be put on one of them
};

// Opens /dev/null on each of 0, 1 and 2 that is not open. Call it first in
// main, before anything opens a file, a pipe or a socket.
StandardDescriptors fillClosedStandardDescriptors();

} // namespace dl::services
