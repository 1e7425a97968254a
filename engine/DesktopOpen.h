#pragma once
#include <string>

#include "UiPort.h"

namespace vt {

// Opens targets with the desktop's opener (xdg-open). Like the desktop's own
// open call it reports nothing: an opener that cannot start is ignored, and
// Open returns without waiting for it.
class XdgDesktopOpener : public DesktopOpener {
 public:
  explicit XdgDesktopOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  void Open(const std::string& target) override;

 private:
  std::string program_;
};

}  // namespace vt
