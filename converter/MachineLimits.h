// What this process may use of the machine: CPUs (affinity and cgroup quota)
// and memory for images in flight (the machine's and the cgroup's). Asked
// once per run by the batch form and by anything else that runs workers.
#pragma once

#include <cstdint>
#include <string>

namespace vt::batch {

// The CPUs this process may run on: its affinity, bounded by the tightest
// cgroup CPU quota on the way up its cgroup tree; at least 1.
unsigned usableCpus();

// Half of what the machine (and the cgroup) still has, so that decoding in
// parallel never takes more than there is (at least 64 MiB), and never more
// than the address-space limit (RLIMIT_AS) leaves beside the workers' own.
std::uint64_t defaultMemoryBudget(unsigned workers);

// What converting the file will hold at once: the mapped file and the
// decoded pixels (an upper bound from the header). 0 when it cannot be told.
std::uint64_t memoryEstimate(const std::string& path);

}  // namespace vt::batch
