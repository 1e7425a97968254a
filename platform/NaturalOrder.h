#pragma once
// The order in which a file manager lists names: letters without regard to
// case, runs of digits by their value (frame2 before frame10), and, where two
// names still tie ("a" and "A", "7" and "007"), their exact bytes, so the
// order is total and the same on every file system.
#include <string_view>

namespace vt {

// Negative, zero or positive as a sorts before, equal to or after b. Zero
// only for identical names.
int NaturalCompare(std::string_view a, std::string_view b);

inline bool NaturalLess(std::string_view a, std::string_view b) { return NaturalCompare(a, b) < 0; }

}  // namespace vt
