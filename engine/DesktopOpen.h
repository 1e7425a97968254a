#pragma once
#include <string>

#include "UiPort.h"

namespace vt {

// Opens targets with the desktop's opener (xdg-open). Open reports nothing:
// an opener that cannot start is ignored, and it returns without waiting.
// OpenAndConfirm watches the opener for up to watchMilliseconds: an opener
// that cannot start, or that ends with a failure status in that time (no
// handler, no desktop session), counts as not opened; one still running
// then is taken to be showing the target.
class XdgDesktopOpener : public DesktopOpener {
 public:
  explicit XdgDesktopOpener(std::string program = "xdg-open", int watchMilliseconds = 1500)
      : program_(std::move(program)), watchMs_(watchMilliseconds) {}
  void Open(const std::string& target) override;
  bool OpenAndConfirm(const std::string& target) override;

 private:
  std::string program_;
  int watchMs_;
};

}  // namespace vt
