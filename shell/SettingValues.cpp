/*
 * Converts stored setting texts to whole numbers and booleans and back, throwing a type-mismatch
 * AppError on any text it cannot read. Both readers trim spaces and tabs only, drop one leading
 * '+', and then require std::from_chars to consume every remaining character.
 */
#include "SettingValues.h"

#include <charconv>

#include "AppError.h"

namespace vt {
namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    char y = b[i];
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  // Equal only when both strings end together, so "tru" or "truex" does not match "true"; case
  // folding covers ASCII letters only.
  return i == a.size() && b[i] == '\0';
}

AppError TypeMismatch() { return AppError(err::kTypeMismatch, "Type mismatch"); }

}  // namespace

int WholeNumberFromText(const std::string& text) {
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  int value = 0;
  const char* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, value);
  // Example: " +42 " becomes "42" and gives 42; "4.5" stops at '.', and a value beyond int range
  // sets an error code, so both throw.
  if (t.empty() || ec != std::errc() || ptr != end) throw TypeMismatch();
  return value;
}

bool BooleanFromText(const std::string& text) {
  const std::string t = Trim(text);
  if (EqualsNoCase(t, "true")) return true;
  if (EqualsNoCase(t, "false")) return false;
  std::string n = t;
  if (!n.empty() && n[0] == '+') n.erase(0, 1);
  // Plain decimal numbers only ("inf" and "nan" are no numbers here), read the
  // same whatever the user's locale says about decimal points.
  for (char c : n) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E'))
      throw TypeMismatch();
  }
  double v = 0;
  const char* end = n.data() + n.size();
  const auto [ptr, ec] = std::from_chars(n.data(), end, v);
  if (n.empty() || ptr != end || ec != std::errc())
    throw TypeMismatch();
  // Example: "0.0" and "-0" give false, "2e3" gives true.
  return v != 0.0;
}

std::string BooleanText(bool value) { return value ? "True" : "False"; }

}  // namespace vt
