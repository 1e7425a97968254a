/*
 * Both opener calls go to ShellOpen; only OpenAndConfirm passes the watch window.
 */
#include "DesktopOpen.h"

#include "ShellOpen.h"

namespace vt {

void XdgDesktopOpener::Open(const std::string& target) { ShellOpen(target, program_); }

bool XdgDesktopOpener::OpenAndConfirm(const std::string& target) {
  return ShellOpen(target, program_, watchMs_);
}

}  // namespace vt
