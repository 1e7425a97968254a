// Helpers shared by the converter tests: a TGA writer of our own (to make
// files the decoder has never seen), running the real vantorel-convert, and
// turning decoded images into plain top-down pixels. Temporary folders and
// file writes come from the shared support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TgaDecoder.h"
#include "support/TestSupport.h"

namespace vt::test {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// Describes a TGA file; pixels are given top-left first, row by row.
struct TgaRecipe {
    int type = 2;  // 1, 2, 3, 9, 10, 11 (anything for malformed files)
    int bpp = 24;
    int width = 0, height = 0;
    bool topDown = false, rightToLeft = false;
    int attrBits = 0;
    std::string id;
    // Colour map: written when mapEntryBits != 0 (also for true colour).
    int mapFirst = 0, mapEntryBits = 0;
    std::vector<Rgba> map;
    std::vector<std::uint32_t> indices;  // colour-mapped types
    std::vector<Rgba> pixels;            // true colour; grayscale uses r (and a)
    int extAlphaType = -1;               // >= 0 writes an extension area and footer
    int maxPacket = 128;                 // RLE packet length cap (1..128)
};

std::vector<std::uint8_t> buildTga(const TgaRecipe& recipe);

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
