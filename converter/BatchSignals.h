// Signals in the batch form: a first SIGINT or SIGTERM asks the run to stop
// taking files, a second ends the process at once; SIGBUS from an input cut
// short while mapped fails that file alone.
#pragma once

#include <csetjmp>

namespace vt::batch {

// Installs the handlers; once, before any worker starts.
void installSignals();

// Whether a stop signal has arrived.
bool stopRequested();

// Set by a worker around the reading of a mapped input: a SIGBUS in that
// thread jumps there and the file fails alone.
extern thread_local sigjmp_buf* t_busJump;

}  // namespace vt::batch
