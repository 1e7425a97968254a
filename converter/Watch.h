// The watch mode of the batch form: converts what is out of date in the
// folders given, then each file as it is completed, until a stop signal.
#pragma once

#include "BatchOptions.h"

namespace vt::batch {

// Runs the watch mode on parsed options (folders in o.inputs) and returns
// the exit code. The output folder, when given, exists already.
int runWatch(const BatchOptions& o);

}  // namespace vt::batch
