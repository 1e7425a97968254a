#pragma once
// Failures travel as exceptions that carry a number and a description, so a
// guarded handler can report "what failed" and go on with its next step.
#include <stdexcept>
#include <string>

namespace vt {

class AppError : public std::runtime_error {
 public:
  AppError(int number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  int Number() const noexcept { return number_; }
  std::string Description() const { return what(); }

 private:
  int number_;
};

// Numbers kept from the platform this program's behaviour was first defined on,
// because callers test for them.
namespace err {
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kSubscriptOutOfRange = 9;
inline constexpr int kDivisionByZero = 11;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kFileNotFound = 53;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kBufferTooSmall = 20476;  // open-file dialog: names do not fit
}  // namespace err

}  // namespace vt
