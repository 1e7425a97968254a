#pragma once
// A desktop opener that only records what it was asked to open, or, with
// fail set, refuses the way a desktop without a handler does. Needs the
// engine's window interface (UiPort.h).
#include <string>
#include <vector>

#include "AppError.h"
#include "UiPort.h"

namespace vt::test {

class RecordingOpener : public DesktopOpener {
 public:
  void Open(const std::string& target) override {
    opened.push_back(target);
    if (fail) throw AppError(err::kFileNotFound, "No handler");
  }
  bool OpenAndConfirm(const std::string& target) override {
    opened.push_back(target);
    return !fail;
  }
  std::vector<std::string> opened;
  bool fail = false;
};

}  // namespace vt::test
