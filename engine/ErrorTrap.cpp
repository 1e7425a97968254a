/*
 * Step runs a body and turns an AppError, a bad_alloc or another std::exception into one counted
 * report through the dialogs, returning false; Test builds on Step.
 */
#include "ErrorTrap.h"

#include <exception>
#include <new>

#include "AppError.h"

namespace vt {

std::string ErrorReportText(const std::string& description, const std::string& location,
                            int line) {
  return description + "\r\n" + location + "at line " + std::to_string(line) + "\r\r" +
         "Please email screenshot of this message to " + kSupportAddress;
}

void ErrorTrap::Report(const std::string& description, int line) {
  ++failures_;
  dialogs_.ShowErrorReport(description, location_, line);
}

bool ErrorTrap::Step(int line, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const AppError& e) {
    Report(e.Description(), line);
  } catch (const std::bad_alloc&) {
    Report("Out of memory", line);
  } catch (const std::exception& e) {
    Report(e.what(), line);
  }
  return false;
}

bool ErrorTrap::Test(int line, const std::function<bool()>& test) {
  // Stays true when test throws, because the assignment is never reached.
  bool answer = true;
  Step(line, [&] { answer = test(); });
  return answer;
}

}  // namespace vt
