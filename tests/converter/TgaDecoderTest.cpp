// The decoder against files written by our own TGA writer, covering the
// combinations the shared conformance suite lacks (right-to-left colour-mapped
// and grayscale files, 16-bit indices, premultiplied alpha, extension-area
// alpha types, all-zero alpha) and every error kind.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "MalformedFiles.h"
#include "OtherFormats.h"
#include "TestSupport.h"
#include "TgaDecoder.h"

namespace vt::test {
namespace {

using tga::ErrorKind;

enum class Expect { Opaque, Straight, Premultiplied };

int widen5(int c) {
    const int v = c >> 3;
    return (v << 3) | (v >> 2);
}

// What a pixel of the described image must become, from the description alone.
Rgba sourceColour(const TgaRecipe& s, std::size_t i, int& bits) {
    const bool mapped = (s.type & ~8) == 1;
    Rgba c = mapped ? s.map[s.indices[i] - s.mapFirst] : s.pixels[i];
    bits = mapped ? s.mapEntryBits : s.bpp;
    if ((s.type & ~8) == 3) {
        c.g = c.b = c.r;
        if (bits == 8) c.a = 255;
        return c;
    }
    if (bits == 15 || bits == 16) {
        c.r = std::uint8_t(widen5(c.r));
        c.g = std::uint8_t(widen5(c.g));
        c.b = std::uint8_t(widen5(c.b));
        c.a = bits == 16 && c.a >= 128 ? 255 : (bits == 16 ? 0 : 255);
    } else if (bits == 24) {
        c.a = 255;
    }
    return c;
}

std::uint8_t applyAlpha(int c, int a, Expect e) {
    if (e == Expect::Straight) return std::uint8_t(std::lround(c * a / 255.0 + (255 - a)));
    if (e == Expect::Premultiplied) return std::uint8_t(std::min(255, c + 255 - a));
    return std::uint8_t(c);
}

Plain expected(const TgaRecipe& s, Expect e, int channels) {
    Plain p;
    p.width = s.width;
    p.height = s.height;
    p.channels = channels;
    for (std::size_t i = 0; i < std::size_t(s.width) * s.height; ++i) {
        int bits = 0;
        const Rgba c = sourceColour(s, i, bits);
        p.px.push_back(applyAlpha(c.r, c.a, e));
        if (channels == 3) {
            p.px.push_back(applyAlpha(c.g, c.a, e));
            p.px.push_back(applyAlpha(c.b, c.a, e));
        }
    }
    return p;
}

// Pictures with structure: runs that cross row ends, noise, and (when asked)
// alpha that is 0, 255 and in between.
std::vector<Rgba> picture(int w, int h, unsigned seed, bool alpha, bool gray = false) {
    std::mt19937 rng(seed);
    std::vector<Rgba> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba c;
            if ((x + y * w) % 11 < 5) {
                c = {200, 40, 90, 255};  // runs, some across rows
            } else {
                c = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), 255};
            }
            if (gray) c.g = c.b = c.r;
            if (alpha) c.a = std::uint8_t((x * 37 + y * 91) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 255 : rng());
            px.push_back(c);
        }
    return px;
}

std::vector<Rgba> palette(int n, unsigned seed, bool alpha, bool gray = false) {
    std::mt19937 rng(seed);
    std::vector<Rgba> m;
    for (int i = 0; i < n; ++i) {
        Rgba c{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), 255};
        if (gray) c.g = c.b = c.r;
        if (alpha) c.a = std::uint8_t(i % 4 == 0 ? 0 : i % 4 == 1 ? 255 : rng());
        m.push_back(c);
    }
    return m;
}

std::vector<std::uint32_t> indexPattern(int w, int h, int first, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> ix;
    for (int i = 0; i < w * h; ++i) ix.push_back(std::uint32_t(first + (i % 7 < 3 ? 1 : int(rng() % count))));
    return ix;
}

TgaRecipe trueColour(int type, int bpp, int w, int h, bool top, bool rtl, int attr, bool alpha, unsigned seed = 1) {
    TgaRecipe s;
    s.type = type;
    s.bpp = bpp;
    s.width = w;
    s.height = h;
    s.topDown = top;
    s.rightToLeft = rtl;
    s.attrBits = attr;
    s.pixels = picture(w, h, seed, alpha, (type & ~8) == 3);
    return s;
}

TgaRecipe mapped(int type, int indexBits, int entryBits, int first, int count, int w, int h, bool top, bool rtl,
               bool alpha, bool gray = false) {
    TgaRecipe s;
    s.type = type;
    s.bpp = indexBits;
    s.width = w;
    s.height = h;
    s.topDown = top;
    s.rightToLeft = rtl;
    s.mapFirst = first;
    s.mapEntryBits = entryBits;
    s.map = palette(count, 7, alpha, gray);
    s.indices = indexPattern(w, h, first, count, 3);
    return s;
}

struct Case {
    std::string name;
    TgaRecipe recipe;
    Expect expect;
    int channels;
};

TgaRecipe with(TgaRecipe s, const std::function<void(TgaRecipe&)>& f) {
    f(s);
    return s;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    // True colour 24-bit in all four origins, raw and RLE.
    c.push_back({"rgb24 bottom-left", trueColour(2, 24, 7, 5, false, false, 0, false), Expect::Opaque, 3});
    c.push_back({"rgb24 top-right", trueColour(2, 24, 7, 5, true, true, 0, false), Expect::Opaque, 3});
    c.push_back({"rle24 bottom-right", trueColour(10, 24, 9, 6, false, true, 0, false), Expect::Opaque, 3});
    c.push_back({"rle24 top-left, runs over 128", trueColour(10, 24, 300, 3, true, false, 0, false), Expect::Opaque, 3});
    c.push_back({"rle24 raw packets of one pixel",
                 with(trueColour(10, 24, 5, 4, true, false, 0, false), [](TgaRecipe& s) { s.maxPacket = 1; }),
                 Expect::Opaque, 3});
    c.push_back({"rgb24 1x1", trueColour(2, 24, 1, 1, false, false, 0, false), Expect::Opaque, 3});
    c.push_back({"rgb24 with image ID and an unused 15-bit colour map",
                 with(trueColour(2, 24, 6, 4, false, false, 0, false),
                      [](TgaRecipe& s) {
                          s.id = "made by a test";
                          s.mapEntryBits = 15;
                          s.mapFirst = 3;
                          s.map = palette(20, 9, false);
                      }),
                 Expect::Opaque, 3});

    // 32-bit alpha: the descriptor, the values and the extension area decide.
    c.push_back({"rgba32 straight", trueColour(2, 32, 8, 5, false, false, 8, true), Expect::Straight, 3});
    c.push_back({"rgba32 bottom-right straight", trueColour(2, 32, 8, 5, false, true, 8, true), Expect::Straight, 3});
    for (int t : {0, 1, 2, 3, 4, 7})
        c.push_back({"rgba32 extension type " + std::to_string(t),
                     with(trueColour(2, 32, 8, 5, true, false, 8, true), [t](TgaRecipe& s) { s.extAlphaType = t; }),
                     t == 1 || t == 2 ? Expect::Opaque : t == 4 ? Expect::Premultiplied : Expect::Straight, 3});
    c.push_back({"rgba32 no attribute bits declared", trueColour(2, 32, 8, 5, false, false, 0, true), Expect::Straight, 3});
    c.push_back({"rgba32 alpha all zero",
                 with(trueColour(2, 32, 8, 5, false, false, 8, true),
                      [](TgaRecipe& s) { for (auto& p : s.pixels) p.a = 0; }),
                 Expect::Opaque, 3});
    c.push_back({"rgba32 alpha all 255", trueColour(2, 32, 8, 5, false, false, 8, false), Expect::Straight, 3});
    c.push_back({"rle32 top-right straight", trueColour(10, 32, 13, 7, true, true, 8, true), Expect::Straight, 3});
    c.push_back({"rle32 premultiplied",
                 with(trueColour(10, 32, 13, 7, false, false, 8, true), [](TgaRecipe& s) { s.extAlphaType = 4; }),
                 Expect::Premultiplied, 3});
    c.push_back({"rle32 alpha all zero",
                 with(trueColour(10, 32, 13, 7, false, false, 8, true),
                      [](TgaRecipe& s) { for (auto& p : s.pixels) p.a = 0; }),
                 Expect::Opaque, 3});
    // Large enough for the vector path of the 32-bit RLE decoder, with
    // packets of every length.
    for (int cap : {1, 2, 3, 4, 5, 7, 128})
        c.push_back({"rle32 300x40 packets up to " + std::to_string(cap),
                     with(trueColour(10, 32, 300, 40, cap % 2 == 1, cap == 5, 8, true, unsigned(cap)),
                          [cap](TgaRecipe& s) { s.maxPacket = cap; }),
                     Expect::Straight, 3});
    c.push_back({"rle32 300x40 no attribute bits", trueColour(10, 32, 300, 40, false, false, 0, true),
                 Expect::Straight, 3});
    c.push_back({"rle32 extension type 2", with(trueColour(10, 32, 13, 7, false, false, 8, true),
                                                 [](TgaRecipe& s) { s.extAlphaType = 2; }),
                 Expect::Opaque, 3});

    // 15/16-bit: the top bit is alpha only when declared.
    c.push_back({"rgb16 attribute bit", trueColour(2, 16, 7, 5, false, false, 1, true), Expect::Straight, 3});
    c.push_back({"rgb16 attribute bit not declared", trueColour(2, 16, 7, 5, false, false, 0, true), Expect::Opaque, 3});
    c.push_back({"rgb16 attribute bit all zero",
                 with(trueColour(2, 16, 7, 5, false, false, 1, true),
                      [](TgaRecipe& s) { for (auto& p : s.pixels) p.a = 0; }),
                 Expect::Opaque, 3});
    c.push_back({"rgb15", trueColour(2, 15, 7, 5, true, false, 0, true), Expect::Opaque, 3});
    c.push_back({"rle16 top-right attribute bit", trueColour(10, 16, 11, 4, true, true, 1, true), Expect::Straight, 3});
    c.push_back({"rle15 bottom-right", trueColour(10, 15, 11, 4, false, true, 0, false), Expect::Opaque, 3});

    // Grayscale, with and without alpha.
    c.push_back({"gray8 bottom-left", trueColour(3, 8, 7, 5, false, false, 0, false), Expect::Opaque, 1});
    c.push_back({"gray8 bottom-right", trueColour(3, 8, 7, 5, false, true, 0, false), Expect::Opaque, 1});
    c.push_back({"rle gray8 top-right", trueColour(11, 8, 9, 5, true, true, 0, false), Expect::Opaque, 1});
    c.push_back({"gray16 straight", trueColour(3, 16, 7, 5, false, false, 8, true), Expect::Straight, 1});
    c.push_back({"gray16 premultiplied",
                 with(trueColour(3, 16, 7, 5, true, false, 8, true), [](TgaRecipe& s) { s.extAlphaType = 4; }),
                 Expect::Premultiplied, 1});
    c.push_back({"gray16 no attribute bits", trueColour(3, 16, 7, 5, false, false, 0, true), Expect::Straight, 1});
    c.push_back({"gray16 alpha all zero",
                 with(trueColour(3, 16, 7, 5, false, false, 8, true),
                      [](TgaRecipe& s) { for (auto& p : s.pixels) p.a = 0; }),
                 Expect::Opaque, 1});
    c.push_back({"rle gray16 top-right straight", trueColour(11, 16, 9, 5, true, true, 8, true), Expect::Straight, 1});

    // Colour maps: entry sizes, first index, 16-bit indices, alpha, gray maps.
    c.push_back({"map 8-bit indices 24-bit entries first 5", mapped(1, 8, 24, 5, 40, 7, 5, false, false, false),
                 Expect::Opaque, 3});
    c.push_back({"map rle 16-bit entries bottom-right", mapped(9, 8, 16, 0, 30, 9, 5, false, true, false),
                 Expect::Opaque, 3});
    c.push_back({"map 15-bit entries top-right", mapped(1, 8, 15, 2, 30, 9, 5, true, true, false), Expect::Opaque, 3});
    c.push_back({"map 16-bit indices first 300", mapped(1, 16, 24, 300, 500, 9, 5, true, false, false),
                 Expect::Opaque, 3});
    c.push_back({"map rle 16-bit indices", mapped(9, 16, 24, 1000, 300, 9, 5, false, false, false), Expect::Opaque, 3});
    c.push_back({"map 32-bit entries carry alpha", mapped(9, 8, 32, 0, 30, 9, 5, true, false, true),
                 Expect::Straight, 3});
    c.push_back({"map 32-bit entries alpha all zero",
                 with(mapped(1, 8, 32, 0, 30, 9, 5, true, false, true),
                      [](TgaRecipe& s) { for (auto& e : s.map) e.a = 0; }),
                 Expect::Opaque, 3});
    c.push_back({"map 32-bit entries, extension type 0",
                 with(mapped(1, 8, 32, 0, 30, 9, 5, true, false, true), [](TgaRecipe& s) { s.extAlphaType = 0; }),
                 Expect::Straight, 3});
    // The pixels decide, not the map: entries whose alpha varies, of which
    // the pixels use only those with one value.
    for (const int attr : {0, 8}) {
        c.push_back({"map 32-bit entries, pixels use one alpha, attribute bits " + std::to_string(attr),
                     with(mapped(1, 8, 32, 0, 30, 9, 5, true, false, true),
                          [attr](TgaRecipe& s) {
                              s.attrBits = attr;
                              for (std::size_t i = 0; i < s.map.size(); ++i) s.map[i].a = i % 2 ? 90 : 0;
                              for (auto& ix : s.indices) ix |= 1;
                          }),
                     attr ? Expect::Straight : Expect::Opaque, 3});
    }
    c.push_back({"map 16-bit entries with attribute bit",
                 with(mapped(1, 8, 16, 0, 30, 9, 5, false, false, true), [](TgaRecipe& s) { s.attrBits = 1; }),
                 Expect::Straight, 3});
    c.push_back({"map of grays gives gray", mapped(1, 8, 24, 0, 64, 9, 5, false, true, false, true), Expect::Opaque, 1});
    c.push_back({"map of grays with alpha", mapped(9, 8, 32, 0, 64, 9, 5, true, false, true, true),
                 Expect::Straight, 1});
    // A map of all 256 entries leaves no 8-bit index outside it, the common
    // case for paint programs; widths that are no multiple of 4 pixels.
    c.push_back({"map of 256 entries", mapped(1, 8, 24, 0, 256, 13, 7, false, false, false), Expect::Opaque, 3});
    c.push_back({"map rle of 256 entries top-right", mapped(9, 8, 24, 0, 256, 13, 7, true, true, false),
                 Expect::Opaque, 3});
    c.push_back({"map of 256 grays", mapped(1, 8, 24, 0, 256, 11, 7, false, false, false, true), Expect::Opaque, 1});
    c.push_back({"map of 256 32-bit entries alpha all zero",
                 with(mapped(1, 8, 32, 0, 256, 13, 7, true, false, true),
                      [](TgaRecipe& s) { for (auto& e : s.map) e.a = 0; }),
                 Expect::Opaque, 3});
    c.push_back({"map of 256 32-bit entries carry alpha", mapped(9, 8, 32, 0, 256, 13, 7, true, false, true),
                 Expect::Straight, 3});

    // Every colour value against every alpha value.
    TgaRecipe all;
    all.type = 2;
    all.bpp = 32;
    all.width = 256;
    all.height = 256;
    all.attrBits = 8;
    all.topDown = true;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            all.pixels.push_back({std::uint8_t(y), std::uint8_t(255 - y), std::uint8_t(y ^ 0x5A), std::uint8_t(x)});
    c.push_back({"every colour and alpha, straight", all, Expect::Straight, 3});
    c.push_back({"every colour and alpha, premultiplied", with(all, [](TgaRecipe& s) { s.extAlphaType = 4; }),
                 Expect::Premultiplied, 3});
    return c;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodeCase : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCase, MatchesWhatWasWritten) {
    const Case& k = GetParam();
    const auto bytes = buildTga(k.recipe);
    const tga::Decoded d = tga::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(d) << d.message;
    const Plain got = toPlain(d.image);
    const Plain want = expected(k.recipe, k.expect, k.channels);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.channels, want.channels);
    for (std::size_t i = 0; i < want.px.size(); ++i) {
        const std::size_t pixel = i / want.channels;
        ASSERT_EQ(int(got.px[i]), int(want.px[i]))
            << "pixel (" << pixel % want.width << "," << pixel / want.width << ") channel " << i % want.channels;
    }
    const bool wantFlattened = k.expect != Expect::Opaque;
    // Fully opaque input may skip the flattening work; anything else must say what it did.
    if (k.name != "rgba32 alpha all 255") EXPECT_EQ(d.image.source.alphaFlattened, wantFlattened);
}

INSTANTIATE_TEST_SUITE_P(Written, DecodeCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n;
                             for (char ch : i.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// The alpha rule, for every place alpha lives, against the three things
// that decide it: the descriptor's alpha bits, the extension area's
// attributes type and the values themselves. A whole byte (32-bit pixels
// and map entries, 16-bit gray) is alpha unless types 1 or 2 say otherwise,
// it is zero everywhere, or the descriptor declares no alpha bits and it
// holds one value everywhere; the top bit of 16-bit colour is alpha only
// when declared, and not when zero everywhere or for types 1 or 2.
TEST(TgaDecoder, AlphaRule) {
    struct Kind {
        const char* name;
        int type, bpp, entryBits;
        bool rightToLeft;
        int channels;
        bool oneBit() const { return (entryBits ? entryBits : bpp) == 16 && (type & ~8) != 3; }
    };
    const Kind kinds[] = {
        {"rgba32", 2, 32, 0, false, 3},       {"rgba32 right-to-left", 2, 32, 0, true, 3},
        {"rle32", 10, 32, 0, false, 3},       {"gray16", 3, 16, 0, false, 1},
        {"rle gray16", 11, 16, 0, true, 1},   {"map 32-bit entries", 1, 8, 32, false, 3},
        {"rgb16", 2, 16, 0, false, 3},        {"rle map 16-bit entries", 9, 8, 16, false, 3},
    };
    enum Values { AllZero, All128, All255, Varying, VariesInLastRow };
    const char* valueNames[] = {"all zero", "all 128", "all 255", "varying", "varying in the last row only"};
    // 6144 pixels: more than the decoder looks at before it flattens.
    const int w = 96, h = 64;
    for (const Kind& k : kinds) {
        for (const bool declared : {false, true}) {
            for (const int ext : {-1, 0, 1, 2, 3, 4}) {
                for (const Values v : {AllZero, All128, All255, Varying, VariesInLastRow}) {
                    SCOPED_TRACE(std::string(k.name) + (declared ? ", alpha bits declared" : ", no alpha bits") +
                                 ", extension type " + std::to_string(ext) + ", alpha " + valueNames[v]);
                    // Alpha of entry e (maps) or pixel (x, y) (true colour).
                    const auto alphaOf = [&](int e, int y) -> std::uint8_t {
                        switch (v) {
                            case AllZero: return 0;
                            case All128: return 128;
                            case All255: return 255;
                            case Varying: return std::uint8_t(e * 37 % 256);
                            case VariesInLastRow: return y == h - 1 ? 0 : 128;
                        }
                        return 0;
                    };
                    TgaRecipe s;
                    s.type = k.type;
                    s.bpp = k.bpp;
                    s.width = w;
                    s.height = h;
                    s.topDown = true;  // the last row is stored last
                    s.rightToLeft = k.rightToLeft;
                    s.attrBits = declared ? (k.oneBit() ? 1 : 8) : 0;
                    s.extAlphaType = ext;
                    if (k.entryBits) {
                        // Entries 0-6 for all rows but the last, 7 for the last
                        // row, 8 never used: its alpha 0 makes the map's alpha
                        // vary whatever the pixels hold.
                        s.mapEntryBits = k.entryBits;
                        s.map = palette(9, 5, false);
                        for (int e = 0; e < 8; ++e) s.map[std::size_t(e)].a = alphaOf(e, e == 7 ? h - 1 : 0);
                        s.map[8].a = 0;
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) s.indices.push_back(y == h - 1 ? 7u : std::uint32_t((x + y) % 7));
                    } else {
                        s.pixels = picture(w, h, 11, false, (k.type & ~8) == 3);
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) s.pixels[std::size_t(y) * w + x].a = alphaOf(x + 3 * y, y);
                    }
                    // What the file holds, at the file's precision.
                    const bool oneValue = v == All128 || v == All255 || (k.oneBit() && v == AllZero);
                    const bool allOpaque = v == All255 || (k.oneBit() && v == All128);
                    Expect want = ext == 4 ? Expect::Premultiplied : Expect::Straight;
                    if (ext == 1 || ext == 2 || v == AllZero) want = Expect::Opaque;
                    if (k.oneBit() && !declared) want = Expect::Opaque;
                    if (!k.oneBit() && !declared && oneValue) want = Expect::Opaque;

                    const auto bytes = buildTga(s);
                    const tga::Decoded d = tga::decode(bytes.data(), bytes.size());
                    ASSERT_TRUE(d) << d.message;
                    const Plain got = toPlain(d.image);
                    ASSERT_EQ(got.channels, k.channels);
                    EXPECT_EQ(got.px, expected(s, want, k.channels).px);
                    EXPECT_EQ(d.image.source.alphaFlattened, want != Expect::Opaque && !allOpaque);
                    EXPECT_EQ(d.image.source.premultiplied, want == Expect::Premultiplied && !allOpaque);
                }
            }
        }
    }
}

TEST(TgaDecoder, UncompressedFilesAreUsedInPlace) {
    // The fast path: no copy for files whose bytes the encoder takes as they
    // are, among them 32-bit files whose fourth byte is padding.
    const TgaRecipe padded = with(trueColour(2, 32, 8, 4, false, false, 0, true), [](TgaRecipe& s) {
        for (auto& p : s.pixels) p.a = 0x7F;
    });
    for (const TgaRecipe& s : {trueColour(2, 24, 8, 4, false, false, 0, false), trueColour(3, 8, 8, 4, true, false, 0, false),
                             padded}) {
        const auto bytes = buildTga(s);
        const tga::Decoded d = tga::decode(bytes.data(), bytes.size());
        ASSERT_TRUE(d) << d.message;
        EXPECT_GE(d.image.pixels, bytes.data());
        EXPECT_LT(d.image.pixels, bytes.data() + bytes.size());
        EXPECT_FALSE(d.image.owner);
    }
}

TEST(TgaDecoder, ExtensionAreaMustLieAfterThePixels) {
    // A footer pointing into the pixel data, at bytes that look like an
    // extension area saying "no alpha": not an extension area, so the
    // declared alpha applies.
    TgaRecipe s = trueColour(2, 32, 16, 16, true, false, 8, true);
    s.pixels[0] = {0x00, 0x01, 0xEF, 40};  // B, G = 495 as a little-endian size
    s.pixels[123].r = 0;                   // byte 494 of the fake area: type 0
    auto bytes = buildTga(s);
    for (std::uint8_t b : {18, 0, 0, 0, 0, 0, 0, 0}) bytes.push_back(b);
    const char sig[] = "TRUEVISION-XFILE.";
    bytes.insert(bytes.end(), sig, sig + sizeof sig);
    const tga::Decoded d = tga::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(d) << d.message;
    EXPECT_EQ(d.image.source.extensionAlphaType, -1);
    EXPECT_TRUE(d.image.source.alphaFlattened);
    EXPECT_EQ(toPlain(d.image).px, expected(s, Expect::Straight, 3).px);
}

TEST(TgaDecoder, ExtensionAreaSizeFieldsThatCount) {
    // The area is 495 bytes; writers also put 494 or 0 in its size field,
    // with all 495 bytes there. Any other size is not an extension area, so
    // its alpha type is not read and the declared alpha stays straight.
    struct SizeCase {
        int sizeField;
        bool read;
    };
    for (const SizeCase c : {SizeCase{495, true}, SizeCase{494, true}, SizeCase{0, true}, SizeCase{493, false},
                             SizeCase{496, false}, SizeCase{1000, false}}) {
        for (const int type : {3, 4}) {
            SCOPED_TRACE("size field " + std::to_string(c.sizeField) + ", alpha type " + std::to_string(type));
            const TgaRecipe s = with(trueColour(2, 32, 8, 5, true, false, 8, true), [&](TgaRecipe& r) {
                r.extAlphaType = type;
                r.extSizeField = c.sizeField;
            });
            const auto bytes = buildTga(s);
            const tga::Decoded d = tga::decode(bytes.data(), bytes.size());
            ASSERT_TRUE(d) << d.message;
            EXPECT_EQ(d.image.source.extensionAlphaType, c.read ? type : -1);
            const Expect e = c.read && type == 4 ? Expect::Premultiplied : Expect::Straight;
            EXPECT_EQ(toPlain(d.image).px, expected(s, e, 3).px);
        }
    }
    // A 494 area that says "undefined data" switches the declared alpha off.
    const TgaRecipe off = with(trueColour(10, 32, 8, 5, false, false, 8, true), [](TgaRecipe& r) {
        r.extAlphaType = 2;
        r.extSizeField = 494;
    });
    const auto bytes = buildTga(off);
    const tga::Decoded d = tga::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(d) << d.message;
    EXPECT_FALSE(d.image.source.alphaFlattened);
    EXPECT_EQ(toPlain(d.image).px, expected(off, Expect::Opaque, 3).px);
}

TEST(TgaDecoder, RejectsMalformedFilesWithTheRightKind) {
    for (const MalformedFile& c : malformedFiles()) {
        SCOPED_TRACE(c.name);
        const tga::Decoded d = tga::decode(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(d.error, c.kind) << d.message;
        if (c.kind != ErrorKind::None) EXPECT_NE(d.message.find(c.reasonPart), std::string::npos) << d.message;
        else EXPECT_TRUE(d.message.empty()) << d.message;
    }
}

TEST(TgaDecoder, LimitsRefuseWithTooLarge) {
    struct LimitCase {
        std::string name;
        std::vector<std::uint8_t> bytes;
        ErrorKind kind;
        tga::Limits limits;
    };
    tga::Limits tiny;
    tiny.maxBytes = 1000;
    tga::Limits narrow;
    narrow.maxSide = 100;
    const std::vector<LimitCase> cases = {
        {"a valid file", buildTga(trueColour(2, 24, 4, 4, false, false, 0, false)), ErrorKind::None, {}},
        {"over the byte limit (tiny)", buildTga(trueColour(2, 24, 30, 20, false, false, 0, false)),
         ErrorKind::TooLarge, tiny},
        {"within the side limit", buildTga(trueColour(3, 8, 100, 1, false, false, 0, false)), ErrorKind::None,
         narrow},
        {"over the side limit", buildTga(trueColour(3, 8, 101, 1, false, false, 0, false)), ErrorKind::TooLarge,
         narrow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tga::Decoded d = tga::decode(c.bytes.data(), c.bytes.size(), c.limits);
        EXPECT_EQ(d.error, c.kind) << d.message;
        EXPECT_EQ(d.message.empty(), c.kind == ErrorKind::None) << d.message;
    }
}

TEST(TgaDecoder, EveryTruncationFailsCleanly) {
    // Each prefix of valid files, in an exactly sized buffer.
    for (const TgaRecipe& s : {trueColour(10, 32, 9, 5, false, true, 8, true), mapped(9, 16, 16, 3, 40, 9, 5, true, false, false),
                             with(trueColour(11, 16, 7, 3, false, false, 8, true), [](TgaRecipe& t) { t.extAlphaType = 3; })}) {
        const auto bytes = buildTga(s);
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
            const tga::Decoded d = tga::decode(cut.data(), cut.size());
            if (n < bytes.size() - (s.extAlphaType >= 0 ? 521 : 0)) {
                EXPECT_TRUE(d.error == ErrorKind::Corrupt || d.error == ErrorKind::NotTga) << n << ": " << d.message;
            }
        }
    }
}

// Files of other formats under a .tga name are named for what they are.
// Formats without a fixture are their signature and a little more.
TEST(TgaDecoder, FilesOfOtherFormatsAreNamed) {
    struct Named {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string kind;
    };
    std::vector<Named> cases;
    for (const OtherFormatFile& f : otherFormatFiles()) cases.push_back({f.name, readFile(otherFormatPath(f)), f.kind});
    const auto sig = [](std::string_view start, std::size_t total) {
        std::vector<std::uint8_t> b(start.begin(), start.end());
        b.resize(total, 0x11);
        return b;
    };
    using namespace std::string_view_literals;
    cases.push_back({"PNG signature alone", sig("\x89PNG\r\n\x1a\n"sv, 8), "a PNG image"});
    cases.push_back({"PSB", sig("8BPS\0\2"sv, 64), "a Photoshop (PSB) image"});
    cases.push_back({"QOI", sig("qoif"sv, 64), "a QOI image"});
    cases.push_back({"OpenEXR", sig("\x76\x2F\x31\x01"sv, 64), "an OpenEXR image"});
    cases.push_back({"KTX", sig("\xABKTX 11\xBB\r\n\x1a\n"sv, 64), "a KTX texture"});
    cases.push_back({"KTX2", sig("\xABKTX 20\xBB\r\n\x1a\n"sv, 64), "a KTX texture"});
    for (const Named& c : cases) {
        SCOPED_TRACE(c.name);
        const tga::Decoded d = tga::decode(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(d.error, ErrorKind::NotTga);
        EXPECT_EQ(d.message, "is " + c.kind + ", not a TGA file");
        ASSERT_NE(d.otherFormat, nullptr);
        EXPECT_EQ(std::string(d.otherFormat), c.kind);
    }

    // Near misses are not named: the TGA header's own complaint stands.
    struct Miss {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const std::vector<Miss> misses = {
        {"text starting with BM", sig("BMW service notes, spring"sv, 40), "unknown colour-map type 77"},
        {"RIFF that is not WebP", sig("RIFF\x24\0\0\0WAVEfmt "sv, 40), "unknown colour-map type 73"},
        {"DDS magic with a wrong header size", sig("DDS \x10\0\0\0"sv, 40), "unknown colour-map type 68"},
        {"8BPS of an unknown version", sig("8BPS\0\3"sv, 40), "unknown colour-map type 66"},
        {"half a PNG signature", sig("\x89PNG"sv, 4), "the file is too short for a TGA header (4 bytes)"},
    };
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.name);
        const tga::Decoded d = tga::decode(m.bytes.data(), m.bytes.size());
        EXPECT_EQ(d.error, ErrorKind::NotTga);
        EXPECT_EQ(d.message, m.message);
        EXPECT_EQ(d.otherFormat, nullptr);
    }
}

// A TGA has no signature, so a valid one is never judged by its first
// bytes. Its first byte is the image ID length, which may be anything, so a
// TGA can start with the first byte of every signature above, and its image
// ID (from byte 18) can hold the whole signature. It cannot share more than
// that first byte: byte 1 is the colour-map type, 0 or 1, and no signature
// has 0 or 1 as its second byte.
TEST(TgaDecoder, ValidTgaThatStartsLikeAnotherFormatDecodes) {
    using namespace std::string_view_literals;
    for (const std::string_view signature :
         {"\x89PNG\r\n\x1a\n"sv, "\xFF\xD8\xFF\xE0"sv, "BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"sv, "GIF89a"sv,
          "RIFF\0\0\0\0WEBP"sv, "II*\0"sv, "MM\0*"sv, "DDS \x7C\0\0\0"sv, "8BPS\0\1"sv, "qoif"sv,
          "\x76\x2F\x31\x01"sv, "\xABKTX 11\xBB\r\n\x1a\n"sv}) {
        SCOPED_TRACE(testing::PrintToString(std::string(signature)));
        for (const int type : {2, 9}) {
            TgaRecipe s = type == 2 ? quadrantRecipe(kColourQuadrants, 2, 24) : quadrantRecipe(kColourQuadrants, 9, 8);
            s.id = std::string(signature);
            s.id.resize(std::uint8_t(signature[0]), 'x');  // the ID length byte is the signature's first byte
            const auto bytes = buildTga(s);
            ASSERT_EQ(bytes[0], std::uint8_t(signature[0]));
            ASSERT_EQ(std::string(bytes.begin() + 18, bytes.begin() + 18 + std::ptrdiff_t(signature.size())), signature);
            const tga::Decoded d = tga::decode(bytes.data(), bytes.size());
            ASSERT_TRUE(d) << d.message;
            EXPECT_EQ(toPlain(d.image).px, expected(s, Expect::Opaque, 3).px);
        }
    }
}

TEST(TgaDecoder, DecodeFileReportsUnreadableInput) {
    TempDir dir;
    EXPECT_EQ(tga::decodeFile(dir / "missing.tga").error, ErrorKind::Unreadable);
    EXPECT_EQ(tga::decodeFile(dir.Path()).error, ErrorKind::Unreadable);
    WriteBytes(dir / "empty.tga", "");
    EXPECT_EQ(tga::decodeFile(dir / "empty.tga").error, ErrorKind::NotTga);
    const auto bytes = buildTga(trueColour(10, 24, 9, 4, false, false, 0, false));
    WriteBytes(dir / "ok.tga", bytes);
    const tga::Decoded d = tga::decodeFile(dir / "ok.tga");
    ASSERT_TRUE(d) << d.message;
    EXPECT_EQ(toPlain(d.image).px, toPlain(tga::decode(bytes.data(), bytes.size()).image).px);
}

}  // namespace
}  // namespace vt::test
