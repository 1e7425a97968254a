#include "Convert.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>

#include "ExitCodes.h"
#include "Failure.h"
#include "TgaDecoder.h"

namespace vt::convert {
namespace {

constexpr std::uint64_t kUnlimited = UINT64_MAX;

// Room kept for what the bounds below do not see: the encoder's own work
// areas, the program itself, the writing of the result.
constexpr std::uint64_t kHeadroom = std::uint64_t(32) << 20;
constexpr std::int64_t kBudgetMaxAgeMs = 100;

bool readNumber(const std::string& path, std::uint64_t& value) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    try {
        value = std::stoull(text);
    } catch (...) {
        return false;
    }
    return true;
}

// "MemAvailable" of /proc/meminfo: what the machine can give without swapping.
std::uint64_t machineAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::uint64_t kib = 0;
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kib << 10;
    }
    return kUnlimited;
}

// What the memory cgroup of this process still allows: the least headroom
// (limit minus usage) of its group and every group above it, v2 or v1.
std::uint64_t cgroupAvailable() {
    std::uint64_t least = kUnlimited;
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const auto a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string group = line.substr(b + 1);
        std::string root, limitFile, usageFile;
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            root = "/sys/fs/cgroup", limitFile = "/memory.max", usageFile = "/memory.current";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            root = "/sys/fs/cgroup/memory", limitFile = "/memory.limit_in_bytes", usageFile = "/memory.usage_in_bytes";
        } else {
            continue;
        }
        for (;;) {
            std::uint64_t limit = 0, usage = 0;
            const std::string dir = root + (group == "/" ? "" : group);
            if (readNumber(dir + limitFile, limit) && readNumber(dir + usageFile, usage))
                least = std::min(least, limit > usage ? limit - usage : 0);
            if (group.empty() || group == "/") break;
            const auto slash = group.find_last_of('/');
            group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
        }
    }
    return least;
}


// The memory one conversion may take, measured now: the least of what the
// machine has available, what the cgroup allows and what the address-space
// limit leaves, less some headroom.
std::uint64_t memoryBudget() {
    const std::uint64_t available = std::min({machineAvailable(), cgroupAvailable(), addressSpaceAvailable()});
    if (available == kUnlimited) return kUnlimited;
    return available > kHeadroom ? available - kHeadroom : 0;
}

Result failure(int code, const std::string& file, const std::string& detail) {
    Result r;
    r.exitCode = code;
    r.file = file;
    r.message = FailureMessage(code, detail);
    return r;
}

}  // namespace

std::uint64_t addressSpaceAvailable() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kUnlimited;
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    const std::uint64_t used = pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
    return rl.rlim_cur > used ? rl.rlim_cur - used : 0;
}

Result Converter::convertOne(const Options& options, const std::string& in, const std::string& out,
                             jpeg::NameGate* gate) {
    std::string error;
    if (jpeg::checkNotSameFile(in, out, error) != jpeg::WriteStatus::Ok)
        return failure(kExitSameFile, out, error);

    // A device, pipe or folder at OUT is refused before any work is done.
    if (jpeg::checkReplaceable(out, error) != jpeg::WriteStatus::Ok)
        return failure(kExitOutputUnwritable, out, error);

    tga::Limits limits;
    limits.maxSide = jpeg::kMaxSide;
    // No fixed cap on the decoded size: what this machine can hold decides,
    // so a huge image converts where there is room and is refused, before
    // anything is allocated, where there is not.
    limits.maxBytes = kUnlimited;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    if (budgetMeasuredMs_ < 0 || now - budgetMeasuredMs_ >= kBudgetMaxAgeMs) {
        budget_ = memoryBudget();
        budgetMeasuredMs_ = now;
    }
    limits.memoryBudget = budget_;
    jpeg::EncodeSettings settings;
    settings.quality = options.quality;
    settings.sampling = options.sampling;
    settings.progressive = options.progressive;
    limits.bytesPerPixelAfter = jpeg::encoderBytesPerPixel(settings);
    limits.readMetadata = options.keepMetadata;
    tga::Decoded decoded = tga::decodeFileInto(in, limits, readBuffer_);
    if (!decoded) {
        Result r;
        r.exitCode = ExitCodeForDecodeError(decoded.error);
        r.file = in;
        r.message = DecodeFailureMessage(decoded);
        return r;
    }

    if (!writer_.encode(decoded.image, settings, options.keepMetadata ? &decoded.metadata : nullptr, error))
        return failure(kExitInternal, in, error);
    // Release the pixels (or the input mapping) before writing.
    decoded.image = {};

    if (jpeg::writeFileSafely(out, writer_.data(), writer_.size(), error, gate) != jpeg::WriteStatus::Ok)
        return failure(kExitOutputUnwritable, out, error);
    return {};
}

}  // namespace vt::convert
