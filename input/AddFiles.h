#pragma once
#include "InputContext.h"

namespace vt {

// "Add TGA File(s)": the open-file dialog and the rows it adds, under the
// handler's error trap.
void AddFilesFromDialog(InputContext& ctx);

}  // namespace vt
