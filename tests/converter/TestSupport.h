// Helpers shared by the converter tests: running the real vantorel-convert,
// turning decoded images into plain top-down pixels, and reading JPEGs back.
// Temporary folders, file writes and the TGA writer come from the shared
// support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TgaDecoder.h"
#include "support/TestSupport.h"
#include "support/TgaWriter.h"

namespace vt::test {


// The whole file; throws when it cannot be read.
std::vector<std::uint8_t> readFile(const std::string& path);
bool exists(const std::string& path);

struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};
// Runs a program with arguments (no shell) and collects its output.
RunResult run(const std::string& program, const std::vector<std::string>& args);

// Path of the vantorel-convert under test.
std::string converterPath();

// Plain pixels: top-left first, 1 (gray) or 3 (RGB) bytes per pixel.
struct Plain {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> px;
};
Plain toPlain(const tga::Image& image);

// Decodes a JPEG with TurboJPEG into RGB, or into its luma (Y) channel
// alone when `luma` is set (a grayscale JPEG is all luma).
Plain decodeJpeg(const std::vector<std::uint8_t>& jpeg, bool luma);
int jpegComponents(const std::vector<std::uint8_t>& jpeg);

}  // namespace vt::test
