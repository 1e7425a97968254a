// Conformance against the shared TGA suite: 192 files from ten image
// libraries' test suites with their reference decodings (see the suite's
// README.md and MANIFEST.tsv). Every valid file must decode to its
// reference, flattened over white by our alpha rule; the malformed ones must
// fail cleanly, in the library and in the real program.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "ExitCodes.h"
#include "TestSupport.h"
#include "TgaDecoder.h"

namespace vt::test {
namespace {

const std::string kSuite = VT_TGA_SUITE_DIR;

struct Row {
    std::string file, reference, kind;
    int imageType = 0, bpp = 0, mapBits = 0;
};

std::vector<Row> loadManifest() {
    std::vector<Row> rows;
    std::ifstream in(kSuite + "/MANIFEST.tsv");
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) cols.push_back(c);
        if (names.empty()) {
            names = cols;
            continue;
        }
        std::map<std::string, std::string> m;
        for (std::size_t i = 0; i < names.size() && i < cols.size(); ++i) m[names[i]] = cols[i];
        Row r;
        r.file = m["file"];
        r.reference = m["reference_file"];
        r.kind = m["reference_kind"];
        r.imageType = std::atoi(m["image_type"].c_str());
        r.bpp = std::atoi(m["bits_per_pixel"].c_str());
        r.mapBits = m["colormap"] == "-" ? 0 : std::atoi(m["colormap"].c_str());
        rows.push_back(r);
    }
    return rows;
}

// Reference image as 8-bit RGBA, top-left first.
struct Rgba8 {
    int width = 0, height = 0;
    bool hasAlpha = false;
    std::vector<std::uint8_t> px;  // 4 bytes per pixel
};

bool readPng(const std::string& path, Rgba8& img) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    img.hasAlpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    // Plain 8-bit RGBA; no gamma or colour management, the numbers as stored.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    img.width = int(png_get_image_width(png, info));
    img.height = int(png_get_image_height(png, info));
    img.px.resize(std::size_t(img.width) * img.height * 4);
    for (int y = 0; y < img.height; ++y) rows.push_back(img.px.data() + std::size_t(y) * img.width * 4);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Uncompressed 24-bit BMP (the one BMP reference in the suite).
bool readBmp(const std::string& path, Rgba8& img) {
    const auto d = readFile(path);
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
    auto u32 = [&](std::size_t o) { return std::uint32_t(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24); };
    const std::uint32_t offset = u32(10);
    const int w = int(u32(18));
    const int h = int(std::int32_t(u32(22)));
    const int bpp = d[28] | d[29] << 8;
    if (bpp != 24 || u32(30) != 0) return false;
    const bool bottomUp = h > 0;
    img.width = w;
    img.height = std::abs(h);
    img.hasAlpha = false;
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    img.px.resize(std::size_t(w) * img.height * 4);
    for (int y = 0; y < img.height; ++y) {
        const std::size_t src = offset + (bottomUp ? std::size_t(img.height - 1 - y) : std::size_t(y)) * stride;
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &img.px[(std::size_t(y) * w + x) * 4];
            p[0] = d[src + x * 3 + 2];
            p[1] = d[src + x * 3 + 1];
            p[2] = d[src + x * 3];
            p[3] = 255;
        }
    }
    return true;
}

// Alpha of each pixel of an uncompressed true-colour file, read straight
// from its bytes (top-left first): the top bit of 16-bit pixels, the fourth
// byte of 32-bit ones.
std::vector<std::uint8_t> rawAlpha(const std::string& path) {
    const auto d = readFile(path);
    const int idLen = d[0], mapType = d[1], mapLen = d[5] | d[6] << 8, mapBits = d[7];
    const int w = d[12] | d[13] << 8, h = d[14] | d[15] << 8, bpp = d[16];
    const bool top = d[17] & 0x20;
    std::size_t at = 18 + std::size_t(idLen) + (mapType == 1 ? std::size_t(mapLen) * ((mapBits + 7) / 8) : 0);
    std::vector<std::uint8_t> a(std::size_t(w) * h);
    for (int sy = 0; sy < h; ++sy) {
        const int y = top ? sy : h - 1 - sy;
        for (int x = 0; x < w; ++x, at += std::size_t(bpp / 8)) {
            a[std::size_t(y) * w + x] = bpp == 16 ? ((d[at + 1] & 0x80) ? 255 : 0) : d[at + 3];
        }
    }
    return a;
}

// Files whose reference ignores an alpha the file declares: compare with
// the reference's colours flattened by the alpha bits stored in the file.
// (Files whose 32-bit references keep a fourth byte that varies, though the
// descriptor or an extension area says there is no alpha, agree with our
// rule: a varying byte is alpha.)
const std::map<std::string, const char*> kFileAlphaApplied = {
    {"image-rs/testsuite/b5-attrib.tga",
     "descriptor declares 1 attribute bit, no extension area: the top bit is alpha; image-rs ignores it"},
    {"pillow/rgba16.tga",
     "16-bit with attribute bits declared and no extension area: top bit 1 is opaque; Pillow 9.4 ignores the "
     "bit and newer Pillow reads it inverted"},
    {"kimageformats/rgba.tga",
     "descriptor says 4 attribute bits but the 32-bit pixels carry full 8-bit alpha values (e.g. 231, 122); "
     "the reference keeps only the low nibble"},
};

bool envSet(const char* name, std::initializer_list<const char*> yes) {
    const char* v = std::getenv(name);
    if (!v) return false;
    for (const char* y : yes)
        if (std::string(v) == y) return true;
    return false;
}

bool suiteRequired() {
    return envSet("VANTOREL_REQUIRE_TGA_SUITE", {"1", "true", "yes"}) || envSet("CI", {"1", "true", "yes"});
}

std::uint8_t overWhite(int c, int a) { return std::uint8_t(std::lround(c * a / 255.0 + (255 - a))); }

class TgaSuite : public ::testing::Test {
protected:
    void SetUp() override {
        if (!exists(kSuite + "/MANIFEST.tsv")) {
            // These are the only checks against reference pixels, so a CI run
            // without them must not pass; on a developer's machine they may
            // be missing.
            if (suiteRequired())
                FAIL() << "TGA conformance suite not found at " << kSuite
                       << " (expected beside the repository as ../shared/tga-suite); it is required here "
                          "because VANTOREL_REQUIRE_TGA_SUITE=1 or CI=true";
            GTEST_SKIP() << "TGA conformance suite not found at " << kSuite
                         << " (expected beside the repository as ../shared/tga-suite); skipping";
        }
        rows_ = loadManifest();
    }
    std::vector<Row> rows_;
};

TEST_F(TgaSuite, HasEveryFile) {
    int valid = 0, failing = 0;
    for (const Row& r : rows_) {
        EXPECT_TRUE(exists(kSuite + "/" + r.file)) << r.file;
        (r.reference == "-" ? failing : valid)++;
    }
    EXPECT_EQ(rows_.size(), 192u);
    EXPECT_EQ(valid, 177);
    EXPECT_EQ(failing, 15);
    for (const auto& [file, why] : kFileAlphaApplied) {
        EXPECT_TRUE(std::any_of(rows_.begin(), rows_.end(), [&](const Row& r) { return r.file == file; }))
            << "disagreement listed for a file the suite lacks: " << file;
    }
}

TEST_F(TgaSuite, EveryValidFileDecodesToItsReference) {
    int matched = 0;
    for (const Row& r : rows_) {
        if (r.reference == "-") continue;
        SCOPED_TRACE(r.file);
        const tga::Decoded d = tga::decodeFile(kSuite + "/" + r.file);
        if (!d) {
            ADD_FAILURE() << "decode failed: " << d.message;
            continue;
        }
        Rgba8 ref;
        const std::string refPath = kSuite + "/" + r.reference;
        const bool loaded = refPath.ends_with(".bmp") ? readBmp(refPath, ref) : readPng(refPath, ref);
        if (!loaded) {
            ADD_FAILURE() << "cannot read reference " << r.reference;
            continue;
        }
        const Plain got = toPlain(d.image);
        if (got.width != ref.width || got.height != ref.height) {
            ADD_FAILURE() << "size " << got.width << "x" << got.height << ", reference " << ref.width << "x"
                          << ref.height;
            continue;
        }
        const bool grayFile = (r.imageType & ~8) == 3;
        if (grayFile) EXPECT_EQ(got.channels, 1) << "grayscale files give one channel";

        std::vector<std::uint8_t> fileAlpha;
        if (kFileAlphaApplied.count(r.file)) fileAlpha = rawAlpha(kSuite + "/" + r.file);
        // 5-bit channels are widened three different ways by the peers.
        const bool fiveBit = r.bpp == 15 || r.bpp == 16 || r.mapBits == 15 || r.mapBits == 16;
        const int shift = fiveBit && !grayFile ? 3 : 0;

        std::size_t bad = 0;
        std::string first;
        for (std::size_t i = 0; i < std::size_t(got.width) * got.height; ++i) {
            const std::uint8_t* q = &ref.px[i * 4];
            const int a = fileAlpha.empty() ? q[3] : fileAlpha[i];
            for (int ch = 0; ch < 3; ++ch) {
                const int want = overWhite(q[ch], a);
                const int have = got.channels == 1 ? got.px[i] : got.px[i * 3 + ch];
                if ((want >> shift) != (have >> shift)) {
                    if (bad++ == 0) {
                        first = "pixel (" + std::to_string(i % got.width) + "," + std::to_string(i / got.width) +
                                ") channel " + std::to_string(ch) + ": got " + std::to_string(have) +
                                ", reference " + std::to_string(want);
                    }
                }
            }
        }
        if (bad) ADD_FAILURE() << bad << " channel values differ; first at " << first;
        else ++matched;
    }
    EXPECT_EQ(matched, 177);
}

TEST_F(TgaSuite, MalformedFilesFailCleanly) {
    TempDir out;
    int failed = 0;
    for (const Row& r : rows_) {
        if (r.reference != "-") continue;
        SCOPED_TRACE(r.file);
        const std::string in = kSuite + "/" + r.file;
        const tga::Decoded d = tga::decodeFile(in);
        EXPECT_FALSE(d) << "decoded a file the suite marks as malformed";
        EXPECT_TRUE(d.error == tga::ErrorKind::NotTga || d.error == tga::ErrorKind::Corrupt ||
                    d.error == tga::ErrorKind::TooLarge)
            << d.message;
        const std::string jpg = out / "out.jpg";
        const RunResult rr = run(converterPath(), {"-q", "85", "-out", "jpeg", "-o", jpg, in});
        EXPECT_TRUE(rr.exitCode == convert::kExitNotTga || rr.exitCode == convert::kExitCorrupt ||
                    rr.exitCode == convert::kExitTooLarge)
            << "exit " << rr.exitCode << " signal " << rr.signal << ": " << rr.err;
        EXPECT_NE(rr.err.find(in), std::string::npos) << rr.err;
        EXPECT_EQ(std::count(rr.err.begin(), rr.err.end(), '\n'), 1) << rr.err;
        EXPECT_TRUE(Entries(out.Path()).empty()) << "left a file behind";
        ++failed;
    }
    EXPECT_EQ(failed, 15);
}

// The program, not only the decoder: every valid file becomes a JPEG whose
// luma matches the decoded picture (so orientation and channel order are
// right on the way into the encoder), with one component for grayscale.
TEST_F(TgaSuite, ConverterWritesWhatTheDecoderReads) {
    TempDir out;
    for (const Row& r : rows_) {
        if (r.reference == "-") continue;
        SCOPED_TRACE(r.file);
        const std::string in = kSuite + "/" + r.file;
        const std::string jpg = out / "out.jpg";
        const RunResult rr = run(converterPath(), {"-q", "100", "-out", "jpeg", "-o", jpg, in});
        ASSERT_EQ(rr.exitCode, 0) << rr.err;
        const auto bytes = readFile(jpg);
        const Plain want = toPlain(tga::decodeFile(in).image);
        EXPECT_EQ(jpegComponents(bytes), want.channels);
        const Plain y = decodeJpeg(bytes, true);
        ASSERT_EQ(y.width, want.width);
        ASSERT_EQ(y.height, want.height);
        double sum = 0;
        int worst = 0;
        for (std::size_t i = 0; i < std::size_t(want.width) * want.height; ++i) {
            double expectY = want.px[i];
            if (want.channels == 3) {
                const std::uint8_t* p = &want.px[i * 3];
                expectY = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            }
            const double haveY = y.px[i];
            const double e = std::abs(haveY - expectY);
            sum += e;
            worst = std::max(worst, int(std::lround(e)));
        }
        const double mean = sum / (double(want.width) * want.height);
        EXPECT_LT(mean, 1.0) << "mean luma error";
        EXPECT_LE(worst, 4) << "worst luma error";
        std::remove(jpg.c_str());
    }
}

}  // namespace
}  // namespace vt::test
