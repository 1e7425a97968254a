#pragma once
#include <string>
#include <vector>

#include "InputContext.h"

namespace vt {

// Appends the dropped local paths in the order delivered: a file as it is, a
// folder as every accepted file of its tree. Items that vanished are skipped.
void DropItems(const std::vector<std::string>& paths, InputContext& ctx);

}  // namespace vt
