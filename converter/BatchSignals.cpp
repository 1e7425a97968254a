/*
 * Handles signals for the whole process: stop signals are counted for stopRequested, SIGBUS jumps
 * back to the thread that set t_busJump or ends the process, and a hang-up or broken pipe removes
 * the temporary file and then dies by that same signal.
 */
#include "BatchSignals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "BatchOptions.h"
#include "ExitCodes.h"
#include "JpegWriter.h"

namespace vt::batch {
namespace {

using namespace vt::convert;

std::atomic<int> g_signals{0};
constexpr char kAbortMessage[] = "\nvantorel-convert: stopped at once; no partial file is left\n";

void onStopSignal(int) {
    // A first signal only raises the count; a second uses write and _exit, which a handler may
    // call, unlike fprintf and exit.
    if (g_signals.fetch_add(1) >= 1) {
        vt::jpeg::removeTemporaryFileNow();
        ssize_t ignored = ::write(STDERR_FILENO, kAbortMessage, sizeof kAbortMessage - 1);
        (void)ignored;
        _exit(kExitInterrupted);
    }
}

void onBusError(int) {
    // Only a thread inside a mapped read has t_busJump set; anywhere else SIGBUS ends the process.
    if (t_busJump) siglongjmp(*t_busJump, 1);
    vt::jpeg::removeTemporaryFileNow();
    _exit(kExitInputUnreadable);
}

}  // namespace

thread_local sigjmp_buf* t_busJump = nullptr;

bool stopRequested() { return g_signals.load() != 0; }

void installSignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = onStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // sigsetjmp saved no mask, so SIGBUS is left unblocked in the handler; otherwise the jump out
    // would leave it blocked for later files.
    sa.sa_flags = SA_NODEFER;
    sa.sa_handler = onBusError;
    sigaction(SIGBUS, &sa, nullptr);
    // A hang-up, or a reader of --json that went away, ends the job the way
    // the single form ends: temporary files go first.
    sa.sa_flags = 0;
    sa.sa_handler = [](int sig) {
        vt::jpeg::removeTemporaryFileNow();
        // Without SA_NODEFER the raised signal stays blocked until the handler returns; the
        // default action then ends the process by it.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    };
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    // Ignored, a write past the file size limit fails with EFBIG instead of killing the process.
    sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace vt::batch
