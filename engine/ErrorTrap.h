#pragma once
// One error trap for every guarded handler: each numbered step runs on its own;
// a failure shows the uniform report naming the handler and the step, and the
// handler goes on with the next step, so its clean-up steps always run.
#include <functional>
#include <string>

#include "UiPort.h"

namespace vt {

// Where the report asks users to send their screenshot.
inline constexpr const char* kSupportAddress = "support@vantorel.app";

// description CR LF location "at line " N CR CR "Please email screenshot ..."
std::string ErrorReportText(const std::string& description, const std::string& location,
                            int line);

class ErrorTrap {
 public:
  ErrorTrap(Dialogs& dialogs, std::string location)
      : dialogs_(dialogs), location_(std::move(location)) {}

  // Runs one step. Returns false when it failed (after the report was shown).
  bool Step(int line, const std::function<void()>& body);

  // A conditional step: the test's answer, or true when the test itself
  // failed, because a failed test goes on inside the branch it guards.
  bool Test(int line, const std::function<bool()>& test);

  const std::string& Location() const { return location_; }
  int Failures() const { return failures_; }

 private:
  void Report(const std::string& description, int line);

  Dialogs& dialogs_;
  std::string location_;
  int failures_ = 0;
};

}  // namespace vt
