#include "MachineLimits.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "Convert.h"
#include "TgaDecoder.h"

namespace vt::batch {
namespace {

// The folders of this process's cgroup that may hold a controller's files,
// innermost first, up to the hierarchy's root: the unified (v2) hierarchy,
// and the v1 hierarchy of the controller when it has one.
std::vector<std::filesystem::path> cgroupFolders(const std::string& controller) {
    namespace fs = std::filesystem;
    std::vector<fs::path> folders;
    std::ifstream cg("/proc/self/cgroup");
    std::string line;
    while (std::getline(cg, line)) {
        const auto a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        std::vector<fs::path> roots;
        if (controllers.empty()) {
            roots = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
        } else {
            std::stringstream names(controllers);
            std::string name;
            bool mine = false;
            while (std::getline(names, name, ','))
                if (name == controller) mine = true;
            if (!mine) continue;
            roots = {fs::path("/sys/fs/cgroup") / controllers, fs::path("/sys/fs/cgroup") / controller};
        }
        for (const fs::path& root : roots) {
            fs::path p = root / fs::path(path).relative_path();
            for (int depth = 0; depth < 64; ++depth) {
                folders.push_back(p);
                if (p.lexically_normal() == root.lexically_normal() || !p.has_parent_path()) break;
                p = p.parent_path();
            }
        }
    }
    return folders;
}

std::uint64_t readNumber(const std::string& file, const std::string& key = {}) {
    std::ifstream f(file);
    std::string word;
    if (key.empty()) {
        if (!(f >> word) || word == "max" || word[0] == '-') return 0;
        return std::strtoull(word.c_str(), nullptr, 10);
    }
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    return 0;
}

// The tightest CPU quota on the way up the cgroup tree, rounded up to whole
// CPUs; 0 without one.
unsigned cgroupCpuLimit() {
    unsigned best = 0;
    auto take = [&](std::uint64_t quota, std::uint64_t period) {
        if (!quota || !period) return;
        const unsigned cpus = unsigned(std::max<std::uint64_t>(1, (quota + period - 1) / period));
        best = best ? std::min(best, cpus) : cpus;
    };
    for (const auto& dir : cgroupFolders("cpu")) {
        std::ifstream f(dir / "cpu.max");
        std::string quota;
        std::uint64_t period = 0;
        if (f >> quota >> period && quota != "max") take(std::strtoull(quota.c_str(), nullptr, 10), period);
        take(readNumber(dir / "cpu.cfs_quota_us"), readNumber(dir / "cpu.cfs_period_us"));
    }
    return best;
}

}  // namespace

unsigned usableCpus() {
    unsigned n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = unsigned(CPU_COUNT(&set));
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    if (const unsigned quota = cgroupCpuLimit(); quota && quota < n) n = quota;
    return std::max(1u, n);
}

std::uint64_t defaultMemoryBudget(unsigned workers) {
    // Under an address-space limit (ulimit -v) every worker's stack and
    // allocator arena count too, whether they are used or not.
    std::uint64_t addressSpace = vt::convert::addressSpaceAvailable();
    if (addressSpace != UINT64_MAX) {
        const std::uint64_t reserved = (std::uint64_t(32) << 20) + std::uint64_t(workers) * (std::uint64_t(80) << 20);
        addressSpace = addressSpace > reserved ? addressSpace - reserved : 0;
    }
    std::uint64_t avail = readNumber("/proc/meminfo", "MemAvailable:");
    for (const auto& dir : cgroupFolders("memory")) {
        for (const auto& [limitFile, usageFile] : {std::pair{"memory.max", "memory.current"},
                                                    std::pair{"memory.limit_in_bytes", "memory.usage_in_bytes"}}) {
            const std::uint64_t max = readNumber(dir / limitFile);
            const std::uint64_t cur = readNumber(dir / usageFile);
            if (!max || max >= (std::uint64_t(1) << 60)) continue;  // v1 writes "no limit" as a huge number
            const std::uint64_t left = max > cur ? max - cur : 0;
            if (avail == 0 || left < avail) avail = left;
        }
    }
    if (avail == 0) avail = std::uint64_t(1) << 30;
    return std::min(std::max<std::uint64_t>(avail / 2, std::uint64_t(64) << 20), addressSpace);
}

std::uint64_t memoryEstimate(const std::string& path) {
    // Opening a named pipe would release a writer waiting at its other end,
    // and opening a device can act on it: only a regular file is opened, and
    // what was opened is checked again.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    std::uint64_t bytes = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::uint8_t header[18];
        const ssize_t n = ::pread(fd, header, sizeof header, 0);
        const std::uint64_t pixels = tga::decodedBytesBound(header, n > 0 ? std::size_t(n) : 0) / 4;
        // The mapped file, the decoded pixels (at most 4 bytes each) and the
        // encoder's whole output buffer (3 bytes a pixel), which can all be
        // held at once.
        bytes = std::uint64_t(st.st_size) + pixels * (4 + 3);
    }
    ::close(fd);
    return bytes;
}

}  // namespace vt::batch
