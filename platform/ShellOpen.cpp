/*
 * Starts the opener with the target as its own argument and, when watchMilliseconds is above 0,
 * checks its exit code between waits of at most 50 ms until the watch time runs out. It then lets
 * go of the opener and leaves it running.
 */
#include "ShellOpen.h"

#include <algorithm>
#include <chrono>

#include "AppError.h"
#include "Process.h"

namespace vt {

bool ShellOpen(const std::string& target, const std::string& program, int watchMilliseconds) {
  ProcessRequest request;
  // An empty target is passed unchanged; "-x" becomes "./-x".
  request.argv = {program, !target.empty() && target[0] == '-' ? "./" + target : target};
  request.windowStyle = 1;
  try {
    ChildProcess opener = StartProcess(request);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(watchMilliseconds);
    while (watchMilliseconds > 0) {
      int code = kStillActive;
      // If the code cannot be read, watching stops and the result counts as success.
      if (!opener.ReadExitCode(code)) break;
      if (code != kStillActive) return code == 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      opener.WaitForEnd(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    opener.Close();  // the opener runs on by itself; it is reaped when it ends
    return true;
  } catch (const AppError&) {
    return false;
  }
}

}  // namespace vt
