// One TGA file in, one JPEG file out. Written so that one process can convert
// many files in a row: the encoder and its buffer live in Converter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JpegWriter.h"

namespace vt::convert {

struct Options {
    int quality = 85;  // 1..100
    jpeg::Sampling sampling = jpeg::Sampling::Auto;
    bool progressive = false;
    bool keepMetadata = true;  // the TGA's comments, author, date... (JpegMetadata.h)
};

struct Result {
    int exitCode = 0;     // one of ExitCodes.h
    std::string file;     // the file the message is about
    std::string message;  // empty on success; otherwise reason and detail
};

// What RLIMIT_AS (ulimit -v) leaves of this process's address space;
// UINT64_MAX without a limit.
std::uint64_t addressSpaceAvailable();

class Converter {
public:
    // gate, when given, takes part in the taking of the output name (JpegWriter.h).
    Result convertOne(const Options& options, const std::string& in, const std::string& out,
                      jpeg::NameGate* gate = nullptr);

private:
    // The memory bound, measured at most every kBudgetMaxAgeMs: reading
    // /proc and the cgroup files for every file of a batch cost more than
    // encoding a small image.
    std::uint64_t budget_ = 0;
    std::int64_t budgetMeasuredMs_ = -1;
    tga::ReadBuffer readBuffer_;  // small inputs, reused (decodeFileInto)
    jpeg::JpegWriter writer_;
};

}  // namespace vt::convert
