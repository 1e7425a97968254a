// The batch form of vantorel-convert: many files per process on all the CPUs
// it may use.
#pragma once

namespace vt::batch {

// Runs the batch form on a command line that is not the single-file form and
// returns the exit code.
int runBatch(int argc, char** argv);

}  // namespace vt::batch
