#pragma once
// Stored texts and the values the controls need. Numbers are stored as their
// decimal digits, true/false as "True" or "False".
#include <string>

namespace vt {

// Decimal digits, optionally signed and surrounded by blanks. Anything else
// (empty, fractions, letters, out of int range) throws AppError(err::kTypeMismatch).
int WholeNumberFromText(const std::string& text);

// "True"/"False" (any case, blanks around allowed), or a number: 0 is false,
// every other number true. Anything else throws AppError(err::kTypeMismatch).
bool BooleanFromText(const std::string& text);

// "True" or "False".
std::string BooleanText(bool value);

}  // namespace vt
