// Ends the process after a host's own clean-up as the signal's default action
// would, so a shell sees the signal (130 for Ctrl-C) and a loop stops.
#pragma once

namespace dl {

// Async-signal-safe: resets the handler, unblocks the signal and raises it.
[[noreturn]] void endBySignal(int sig);

} // namespace dl
