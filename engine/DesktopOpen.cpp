#include "DesktopOpen.h"

#include "ShellOpen.h"

namespace vt {

void XdgDesktopOpener::Open(const std::string& target) { ShellOpen(target, program_); }

}  // namespace vt
