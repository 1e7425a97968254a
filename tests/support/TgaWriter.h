#pragma once
// The one way the tests make TGA files: a recipe (size, type, depth, origin,
// pixels, colour map, extension area) written out byte for byte, a bare
// 18-byte header for hand-made malformed files, and the four-quadrant
// picture whose colours show a swapped channel, a flip or a mirror at once.
// Nothing of the program: the bytes come from the recipe alone.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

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
    int extSizeField = 495;              // what the extension area says its size is
    int maxPacket = 128;                 // RLE packet length cap (1..128)
    // Extension-area text and numbers, written as given (bytes beyond a
    // field's length are cut off, nothing is terminated for you beyond it).
    std::string extAuthor;                    // 41 bytes
    std::array<std::string, 4> extComments;   // 81 bytes each
    std::array<int, 6> extDate{};             // month, day, year, hour, minute, second
    std::string extJobName;                   // 41 bytes
    std::string extSoftware;                  // 41 bytes
    int extVersion = 0;                       // version x 100
    char extVersionLetter = 0;
    int extAspectNum = 0, extAspectDen = 0;
};

// The 18 bytes of a TGA header, fields in file order.
inline std::vector<std::uint8_t> header(int idLen, int mapType, int type, int mapFirst, int mapLen, int mapBits,
                                        int w, int h, int bpp, int desc) {
    return {std::uint8_t(idLen), std::uint8_t(mapType), std::uint8_t(type), std::uint8_t(mapFirst),
            std::uint8_t(mapFirst >> 8), std::uint8_t(mapLen), std::uint8_t(mapLen >> 8), std::uint8_t(mapBits),
            0, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8),
            std::uint8_t(bpp), std::uint8_t(desc)};
}

namespace tga_detail {

inline void put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(std::uint8_t(x & 0xFF));
    v.push_back(std::uint8_t((x >> 8) & 0xFF));
}

inline void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Appends one colour value at the given depth.
inline void putColour(std::vector<std::uint8_t>& f, const Rgba& c, int bits, bool gray) {
    if (gray) {
        f.push_back(c.r);
        if (bits == 16) f.push_back(c.a);
        return;
    }
    switch (bits) {
        case 15:
        case 16: {
            unsigned v = unsigned(c.r >> 3) << 10 | unsigned(c.g >> 3) << 5 | unsigned(c.b >> 3);
            if (bits == 16 && c.a >= 128) v |= 0x8000;
            put16(f, v);
            return;
        }
        case 24: f.insert(f.end(), {c.b, c.g, c.r}); return;
        case 32: f.insert(f.end(), {c.b, c.g, c.r, c.a}); return;
        default: throw std::invalid_argument("colour depth");
    }
}

}  // namespace tga_detail

inline std::vector<std::uint8_t> buildTga(const TgaRecipe& s) {
    using namespace tga_detail;
    const std::vector<std::uint8_t> head =
        header(int(s.id.size()), s.mapEntryBits ? 1 : 0, s.type, s.mapFirst, int(s.map.size()), s.mapEntryBits,
               s.width, s.height, s.bpp,
               (s.attrBits & 0x0F) | (s.rightToLeft ? 0x10 : 0) | (s.topDown ? 0x20 : 0));
    std::vector<std::uint8_t> f;
    f.reserve(head.size() + s.id.size() + s.map.size() * 4 + std::size_t(s.width) * s.height * 4 + 1024);
    f.insert(f.end(), head.begin(), head.end());
    const bool mapped = (s.type & ~8) == 1;
    const bool gray = (s.type & ~8) == 3;
    const bool rle = (s.type & 8) != 0;
    f.insert(f.end(), s.id.begin(), s.id.end());
    for (const Rgba& c : s.map) putColour(f, c, s.mapEntryBits, false);

    // Pixels in stored order, each `step` bytes.
    const std::size_t n = std::size_t(s.width) * std::size_t(s.height);
    const std::size_t step = std::size_t(s.bpp + 7) / 8;
    std::vector<std::uint8_t> stored;
    stored.reserve(n * step);
    for (int sy = 0; sy < s.height; ++sy) {
        const int y = s.topDown ? sy : s.height - 1 - sy;
        for (int sx = 0; sx < s.width; ++sx) {
            const int x = s.rightToLeft ? s.width - 1 - sx : sx;
            const std::size_t i = std::size_t(y) * s.width + x;
            if (mapped) {
                stored.push_back(std::uint8_t(s.indices[i] & 0xFF));
                if (s.bpp == 16) stored.push_back(std::uint8_t(s.indices[i] >> 8));
            } else {
                putColour(stored, s.pixels[i], s.bpp, gray);
            }
        }
    }
    if (!rle) {
        f.insert(f.end(), stored.begin(), stored.end());
    } else {
        // Greedy RLE over the whole stream, so packets cross row ends.
        const auto px = [&](std::size_t k) { return stored.data() + k * step; };
        const auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(px(a), px(b), step) == 0; };
        std::size_t i = 0;
        const std::size_t cap = std::size_t(std::clamp(s.maxPacket, 1, 128));
        while (i < n) {
            std::size_t run = 1;
            while (i + run < n && run < cap && same(i + run, i)) ++run;
            if (run >= 2) {
                f.push_back(std::uint8_t(0x80 | (run - 1)));
                f.insert(f.end(), px(i), px(i) + step);
                i += run;
                continue;
            }
            std::size_t raw = 1;
            while (i + raw < n && raw < cap && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
            f.push_back(std::uint8_t(raw - 1));
            f.insert(f.end(), px(i), px(i) + raw * step);
            i += raw;
        }
    }
    if (s.extAlphaType >= 0) {
        const std::uint32_t ext = std::uint32_t(f.size());
        std::vector<std::uint8_t> area(495, 0);
        area[0] = std::uint8_t(s.extSizeField & 0xFF);
        area[1] = std::uint8_t((s.extSizeField >> 8) & 0xFF);
        area[494] = std::uint8_t(s.extAlphaType);
        const auto text = [&](std::size_t at, std::size_t length, const std::string& t) {
            std::memcpy(area.data() + at, t.data(), std::min(length, t.size()));
        };
        const auto num = [&](std::size_t at, int v) {
            area[at] = std::uint8_t(v & 0xFF);
            area[at + 1] = std::uint8_t((v >> 8) & 0xFF);
        };
        text(2, 41, s.extAuthor);
        for (std::size_t i = 0; i < 4; ++i) text(43 + i * 81, 81, s.extComments[i]);
        for (std::size_t i = 0; i < 6; ++i) num(367 + 2 * i, s.extDate[i]);
        text(379, 41, s.extJobName);
        text(426, 41, s.extSoftware);
        num(467, s.extVersion);
        area[469] = std::uint8_t(s.extVersionLetter);
        num(474, s.extAspectNum);
        num(476, s.extAspectDen);
        f.insert(f.end(), area.begin(), area.end());
        put32(f, ext);
        put32(f, 0);
        const char sig[] = "TRUEVISION-XFILE.";
        f.insert(f.end(), sig, sig + sizeof sig);  // with its NUL
    }
    return f;
}

// ------------------------------------------------------- the quadrant picture

// A picture of four flat quadrants (top-left, top-right, bottom-left,
// bottom-right), so a flipped or mirrored decode shows, a swapped channel
// shows, and JPEG blocks stay flat when the sides are multiples of 16.
struct Quadrants {
    std::array<Rgba, 4> colour;
    int Index(int x, int y, int w, int h) const { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); }
    Rgba At(int x, int y, int w = 16, int h = 16) const { return colour[std::size_t(Index(x, y, w, h))]; }
};

// Red, green, blue and yellow: every channel differs between quadrants, and
// red and blue trade places under a red/blue swap.
inline const Quadrants kColourQuadrants{{{{220, 40, 30, 255}, {40, 160, 60, 255}, {30, 60, 200, 255},
                                          {230, 210, 40, 255}}}};
inline const Quadrants kGrayQuadrants{{{{30, 30, 30, 255}, {90, 90, 90, 255}, {160, 160, 160, 255},
                                        {230, 230, 230, 255}}}};

// The quadrant picture as a recipe of the given type and depth: true colour
// and grayscale carry the pixels, colour-mapped types index a four-entry map.
inline TgaRecipe quadrantRecipe(const Quadrants& q, int type, int bpp, int w = 16, int h = 16) {
    TgaRecipe s;
    s.type = type;
    s.bpp = bpp;
    s.width = w;
    s.height = h;
    const bool mapped = (type & ~8) == 1;
    if (mapped) {
        s.mapEntryBits = 24;
        s.map.assign(q.colour.begin(), q.colour.end());
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (mapped) s.indices.push_back(std::uint32_t(q.Index(x, y, w, h)));
            else s.pixels.push_back(q.At(x, y, w, h));
        }
    return s;
}

}  // namespace vt::test
