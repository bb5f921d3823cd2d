// How dlcli ends on Ctrl-C, SIGTERM and SIGHUP. The first signal asks the
// control to cancel, so the part written stays whole on disk; where nothing
// is open to lose (before the control opens its file, between attempts,
// with "-o -") or at a second signal, the process ends at once by that
// signal, saying what it leaves.
#pragma once

#include "tools/dlcli/ProgressHost.h"

#include <csignal>
#include <string>

namespace dl::cli {

class StdoutRelay;

// Writes now the messages the handlers print about `fileBytes` (they cannot
// build a text), notes what the file is before the run, and installs them.
// `relay` says how much reached standard output; it outlives the run.
void armInterrupts(const std::string& fileBytes, bool toStdout, const StdoutRelay& relay);

// The signal that asked dlcli to stop; 0 while none has.
int interruption();
// The target as it was when the handlers were armed.
const FileBefore& fileBeforeTheRun();
// The control has opened its file: from now on a first signal waits for the
// cancel, which closes it.
void controlOpenedTheFile();
// The flag the progress line keeps set while a line waits for its end, so
// that a handler ends it before its own message.
volatile std::sig_atomic_t* progressLineFlag();

// Sleeps between two attempts; a signal meanwhile ends dlcli at once, saying
// what `leaves` says (the control closed its file when the attempt failed).
void waitBeforeRetry(int seconds, const char* leaves);

} // namespace dl::cli
