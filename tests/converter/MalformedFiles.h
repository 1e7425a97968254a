#pragma once
// Malformed and hostile TGA files, each with what the decoder must call it
// and what the program must answer. The decoder tests and the program tests
// go through the same table, so a case added for one is checked by both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ExitCodes.h"
#include "TgaDecoder.h"
#include "support/TgaWriter.h"

namespace vt::test {

struct MalformedFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    tga::ErrorKind kind;     // the decoder's verdict; None when only the JPEG side refuses
    int exitCode;            // vantorel-convert's exit code
    std::string reasonPart;  // in the decoder's message and the program's one line
};

namespace malformed_detail {

inline std::vector<std::uint8_t> plus(std::vector<std::uint8_t> a, std::size_t n, std::uint8_t v = 0) {
    a.insert(a.end(), n, v);
    return a;
}

inline std::vector<std::uint8_t> cut(std::vector<std::uint8_t> v, std::size_t drop) {
    v.erase(v.end() - std::ptrdiff_t(drop), v.end());
    return v;
}

// A 40 x 30 picture with runs and noise, so RLE packets of both kinds occur.
inline TgaRecipe busy(int type, int bpp) {
    TgaRecipe s;
    s.type = type;
    s.bpp = bpp;
    s.width = 40;
    s.height = 30;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            s.pixels.push_back(x % 5 < 2 ? Rgba{200, 40, 90, 255}
                                         : Rgba{std::uint8_t(x * 6), std::uint8_t(y * 8), std::uint8_t((x + y) * 7)});
    return s;
}

}  // namespace malformed_detail

inline std::vector<MalformedFile> malformedFiles() {
    using namespace malformed_detail;
    using tga::ErrorKind;
    using namespace vt::convert;
    const auto raw = buildTga(busy(2, 24));
    const auto rle = buildTga(busy(10, 24));

    auto overrun = header(0, 0, 10, 0, 0, 0, 2, 2, 24, 0);
    for (std::uint8_t b : {0x81, 1, 2, 3, 0x83, 4, 5, 6}) overrun.push_back(b);  // 2 + 4 = 6 pixels of 4
    auto lying = raw;
    lying[12] = 0x80;  // width 40 -> 640: far more pixels than stored
    TgaRecipe outside;
    outside.type = 1;
    outside.bpp = 8;
    outside.width = outside.height = 4;
    outside.mapEntryBits = 24;
    outside.mapFirst = 10;
    outside.map.assign(5, Rgba{10, 20, 30, 255});
    outside.indices.assign(16, 11);
    outside.indices.back() = 2;  // below the first index
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,    13,  'I',
                                     'H',  'D', 'R', 0,    0,    0,    16,   0,    0,    0,    16,   8,   2,
                                     0,    0,   0,   0x90, 0x91, 0x68, 0x36};
    png.resize(200, 0);

    return {
        {"empty", {}, ErrorKind::NotTga, kExitNotTga, "empty"},
        {"shorter than a header", {0, 0, 2, 0, 0}, ErrorKind::NotTga, kExitNotTga, "too short"},
        {"a PNG renamed .tga", png, ErrorKind::NotTga, kExitNotTga, "is a PNG image, not a TGA file"},
        {"colour-map type 2", plus(header(0, 2, 2, 0, 0, 0, 4, 4, 24, 0), 48), ErrorKind::NotTga, kExitNotTga,
         "colour-map type 2"},
        {"image type 0", plus(header(0, 0, 0, 0, 0, 0, 4, 4, 24, 0), 48), ErrorKind::NotTga, kExitNotTga,
         "image type 0"},
        {"unknown image type", plus(header(0, 0, 163, 0, 0, 0, 4, 4, 24, 0), 48), ErrorKind::NotTga, kExitNotTga,
         "image type 163"},
        {"colour-mapped without a map", plus(header(0, 0, 1, 0, 0, 0, 4, 4, 8, 0), 16), ErrorKind::NotTga,
         kExitNotTga, "without a colour map"},
        {"8-bit map entries", plus(header(0, 1, 1, 0, 4, 8, 4, 4, 8, 0), 20), ErrorKind::NotTga, kExitNotTga,
         "8-bit colour-map entries"},
        {"12-bit true colour", plus(header(0, 0, 2, 0, 0, 0, 4, 4, 12, 0), 32), ErrorKind::NotTga, kExitNotTga,
         "12-bit"},
        {"interleaved", plus(header(0, 0, 2, 0, 0, 0, 4, 4, 24, 0x40), 48), ErrorKind::NotTga, kExitNotTga,
         "interleaved"},
        {"zero width", plus(header(0, 0, 2, 0, 0, 0, 0, 30, 24, 0), 182, 7), ErrorKind::Corrupt, kExitCorrupt,
         "zero size"},
        {"zero height", plus(header(0, 0, 3, 0, 0, 0, 30, 0, 8, 0), 182, 7), ErrorKind::Corrupt, kExitCorrupt,
         "zero size"},
        {"header only", header(0, 0, 2, 0, 0, 0, 40, 30, 24, 0), ErrorKind::Corrupt, kExitCorrupt, "truncated"},
        {"pixels truncated", cut(raw, 100), ErrorKind::Corrupt, kExitCorrupt, "truncated"},
        {"one byte short", cut(raw, 1), ErrorKind::Corrupt, kExitCorrupt, "truncated"},
        {"lying header", lying, ErrorKind::Corrupt, kExitCorrupt, "truncated"},
        {"huge raw size", plus(header(0, 0, 2, 0, 0, 0, 60000, 60000, 24, 0), 4078, 1), ErrorKind::Corrupt,
         kExitCorrupt, "truncated"},
        {"RLE truncated", cut(rle, 10), ErrorKind::Corrupt, kExitCorrupt, "RLE"},
        {"RLE overrun", overrun, ErrorKind::Corrupt, kExitCorrupt, "runs past"},
        {"huge RLE size in a few bytes", plus(header(0, 0, 10, 0, 0, 0, 65535, 65535, 32, 8), 28, 0xFF),
         ErrorKind::Corrupt, kExitCorrupt, "RLE"},
        {"image ID past the end", header(200, 0, 2, 0, 0, 0, 1, 1, 24, 0), ErrorKind::Corrupt, kExitCorrupt,
         "image ID"},
        {"colour map past the end", plus(header(0, 1, 1, 0, 65535, 24, 4, 4, 8, 0), 82), ErrorKind::Corrupt,
         kExitCorrupt, "colour map"},
        {"index outside the map", buildTga(outside), ErrorKind::Corrupt, kExitCorrupt, "outside the colour map"},
        // Whole and decodable, but wider than a JPEG can be.
        {"wider than JPEG allows", plus(header(0, 0, 3, 0, 0, 0, 65535, 1, 8, 0), 65535, 9), ErrorKind::None,
         kExitTooLarge, "65500"},
    };
}

}  // namespace vt::test
