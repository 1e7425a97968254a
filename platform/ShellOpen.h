#pragma once
// Opening a file, folder or address with the desktop's default handler.
#include <string>

namespace vt {

// Starts `program target` (the desktop's opener, xdg-open by default) and
// returns without waiting for it. The target is one argument of its own; no
// shell sees it. A target that begins with "-" is handed over as "./target",
// so it can never be taken for an option. Returns false when the opener cannot
// be started (not installed, say); the target itself is not checked here.
// With watchMilliseconds above 0 the opener is watched that long: an opener
// that ends with a status other than 0 within it also gives false; one that
// ends with 0, or still runs, gives true.
bool ShellOpen(const std::string& target, const std::string& program = "xdg-open",
               int watchMilliseconds = 0);

}  // namespace vt
