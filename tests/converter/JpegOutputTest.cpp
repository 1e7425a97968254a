// What the real vantorel-convert puts in a JPEG: the chroma sampling by
// quality, the batch form's encoding options, and the TGA's metadata. The
// bytes are checked against cjpeg, libjpeg-turbo's own encoder run on the
// same TGA (at equal settings ours are byte for byte the same), and the
// metadata as exiftool reads it back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "TestSupport.h"
#include "TgaDecoder.h"

namespace vt::test {
namespace {

// A program from PATH; the tests need cjpeg (libjpeg-turbo-progs) and
// exiftool (libimage-exiftool-perl), which ./dev installs.
std::string tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// Sharp coloured edges (the case chroma subsampling smears) on a size that is
// no multiple of the MCU, so the padding of partial blocks counts too.
TgaRecipe colourPicture(int type = 2) {
    TgaRecipe s;
    s.type = type;
    s.bpp = 24;
    s.width = 37;
    s.height = 29;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const bool stripe = (x / 3 + y / 5) % 2 != 0;
            s.pixels.push_back({std::uint8_t(stripe ? 230 : x * 6), std::uint8_t(stripe ? 20 : y * 8),
                                std::uint8_t(stripe ? 40 : 200), 255});
        }
    return s;
}

TgaRecipe grayPicture() {
    TgaRecipe s;
    s.type = 3;
    s.bpp = 8;
    s.width = 37;
    s.height = 29;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const auto v = std::uint8_t((x * 9) ^ (y * 5));
            s.pixels.push_back({v, v, v, 255});
        }
    return s;
}

class JpegOutput : public ::testing::Test {
protected:
    void SetUp() override {
        cjpeg_ = tool("cjpeg");
        exiftool_ = tool("exiftool");
        ASSERT_FALSE(cjpeg_.empty()) << "cjpeg is missing (apt-get install libjpeg-turbo-progs)";
        ASSERT_FALSE(exiftool_.empty()) << "exiftool is missing (apt-get install libimage-exiftool-perl)";
    }

    std::string write(const std::string& name, const TgaRecipe& recipe) {
        const std::string path = dir / name;
        WriteBytes(path, buildTga(recipe));
        return path;
    }

    // cjpeg's JPEG of a TGA with the given extra arguments. TurboJPEG keeps
    // quantisation tables baseline (8-bit) at low qualities; cjpeg does so
    // when asked.
    std::vector<std::uint8_t> reference(const std::string& tga, std::vector<std::string> args) {
        const std::string out = dir / "reference.jpg";
        args.insert(args.begin(), {"-targa", "-baseline"});
        args.insert(args.end(), {"-outfile", out, tga});
        const RunResult r = run(cjpeg_, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readFile(out);
    }

    std::vector<std::uint8_t> single(const std::string& tga, int quality) {
        const std::string out = dir / "single.jpg";
        const RunResult r = run(converterPath(), {"-q", std::to_string(quality), "-out", "jpeg", "-o", out, tga});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readFile(out);
    }

    nlohmann::json exif(const std::string& jpeg) {
        const RunResult r = run(exiftool_, {"-j", "-a", "-G1", "-All", "-Validate", jpeg});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out).at(0);
    }

    TempDir dir;
    std::string cjpeg_, exiftool_;
};

// ------------------------------------------------------------ sampling

TEST_F(JpegOutput, SingleFormKeepsFullChromaFromQuality90Up) {
    const std::string colour = write("colour.tga", colourPicture());
    const std::string gray = write("gray.tga", grayPicture());
    // Gray pixels go to the encoder as its plane, a bottom-up file as that
    // plane read backwards: both orientations and an RLE file (decoded into
    // the converter's own buffer) must still be cjpeg's bytes.
    TgaRecipe top = grayPicture(), rle = grayPicture();
    top.topDown = true;
    rle.type = 11;
    const std::string grayTop = write("gray-top.tga", top), grayRle = write("gray-rle.tga", rle);
    // TurboJPEG takes switches from the environment; the converter must not
    // (cjpeg never reads them).
    ScopedEnv optimise("TJ_OPTIMIZE", "1"), progressive("TJ_PROGRESSIVE", "1");
    for (int q : {1, 50, 85, 89, 90, 95, 100}) {
        SCOPED_TRACE(q);
        std::vector<std::string> args = {"-quality", std::to_string(q)};
        if (q >= 90) args.insert(args.end(), {"-sample", "1x1"});
        EXPECT_TRUE(single(colour, q) == reference(colour, args));
        const auto grayExpected = reference(gray, {"-grayscale", "-quality", std::to_string(q)});
        EXPECT_TRUE(single(gray, q) == grayExpected);
        EXPECT_TRUE(single(grayTop, q) == grayExpected);
        EXPECT_TRUE(single(grayRle, q) == grayExpected);
    }
}

TEST_F(JpegOutput, BatchOptionsWriteWhatTheSameSettingsWriteAlone) {
    // Three files on two workers per run; each must be the bytes cjpeg
    // writes for it alone with the same settings.
    const std::string colour = write("colour.tga", colourPicture());
    const std::string rle = write("rle.tga", colourPicture(10));
    const std::string gray = write("gray.tga", grayPicture());
    struct Sampling {
        std::string option, cjpeg;
    };
    const Sampling samplings[] = {{"", ""}, {"444", "1x1"}, {"4:2:2", "2x1"}, {"420", "2x2"}};
    for (int q : {75, 95})
        for (const Sampling& s : samplings)
            for (bool progressive : {false, true})
                for (bool optimize : {false, true}) {
                    std::vector<std::string> args = {"-q", std::to_string(q), "-j", "2", "-d", dir / "out"};
                    std::vector<std::string> ref = {"-quality", std::to_string(q)};
                    if (!s.option.empty()) args.push_back("--sampling=" + s.option);
                    if (progressive) args.push_back("--progressive"), ref.push_back("-progressive");
                    if (optimize) args.push_back("--optimize"), ref.push_back("-optimize");
                    const std::string sample = !s.cjpeg.empty() ? s.cjpeg : q >= 90 ? "1x1" : "2x2";
                    SCOPED_TRACE(testing::PrintToString(args));
                    std::filesystem::remove_all(dir / "out");
                    args.insert(args.end(), {colour, rle, gray});
                    const RunResult r = run(converterPath(), args);
                    ASSERT_EQ(r.exitCode, 0) << r.err;
                    std::vector<std::string> refColour = ref;
                    refColour.insert(refColour.end(), {"-sample", sample});
                    const auto expected = reference(colour, refColour);
                    EXPECT_TRUE(readFile(dir / "out/colour.jpg") == expected);
                    EXPECT_TRUE(readFile(dir / "out/rle.jpg") == expected);
                    ref.insert(ref.begin(), "-grayscale");
                    EXPECT_TRUE(readFile(dir / "out/gray.jpg") == reference(gray, ref));
                }
}

TEST_F(JpegOutput, SamplingOptionIsChecked) {
    const std::string colour = write("colour.tga", colourPicture());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--sampling=411"}, {"--sampling="}, {"--sampling=4:4"}, {"--sampling=444", "--sampling=420"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> line = args;
        line.push_back(colour);
        const RunResult r = run(converterPath(), line);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--sampling"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir / "colour.jpg"));
    }
}

// ------------------------------------------------------------ metadata

// The segments of a JPEG up to its first scan: marker and payload.
struct Segment {
    std::uint8_t marker;
    std::vector<std::uint8_t> payload;
};
std::vector<Segment> segments(const std::vector<std::uint8_t>& jpeg) {
    std::vector<Segment> out;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        out.push_back({jpeg[at + 1], {jpeg.begin() + long(at + 4), jpeg.begin() + long(at + 2 + length)}});
        at += 2 + length;
    }
    return out;
}

// The JPEG without APP1 and COM segments and with the JFIF density back at
// 1:1: what it would be without metadata if nothing else was touched.
std::vector<std::uint8_t> withoutMetadata(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t next = at + 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xE1 && jpeg[at + 1] != 0xFE) out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(next));
        at = next;
    }
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    out[13] = 0;  // JFIF units, X density, Y density
    out[14] = 0, out[15] = 1, out[16] = 0, out[17] = 1;
    return out;
}

std::string line80(char c) { return std::string(80, c); }

// Every field filled: a full 324-byte comment area (four lines of 80 and
// their NULs), pixels 4 wide for 3 high.
TgaRecipe fullMetadata() {
    TgaRecipe s = colourPicture();
    s.id = std::string("Shot 12") + '\0' + '\0';
    s.extAlphaType = 0;
    s.extAuthor = "Ada Lovelace";
    s.extComments = {line80('a'), line80('b'), line80('c'), line80('d')};
    s.extDate = {12, 24, 2025, 18, 30, 5};
    s.extJobName = "Poster run 7";
    s.extSoftware = "PaintTool";
    s.extVersion = 250;
    s.extVersionLetter = 'b';
    s.extAspectNum = 4;
    s.extAspectDen = 3;
    return s;
}

TEST_F(JpegOutput, ExiftoolShowsEveryCarriedField) {
    const std::string tga = write("full.tga", fullMetadata());
    for (int q : {85, 95}) {
        SCOPED_TRACE(q);
        const auto jpeg = single(tga, q);
        const std::string out = dir / "full.jpg";
        WriteBytes(out, std::string(jpeg.begin(), jpeg.end()));
        const nlohmann::json e = exif(out);
        EXPECT_EQ(e.value("ExifTool:Validate", ""), "OK") << e.dump(1);
        EXPECT_EQ(e.value("IFD0:Artist", ""), "Ada Lovelace");
        EXPECT_EQ(e.value("IFD0:ModifyDate", ""), "2025:12:24 18:30:05");
        EXPECT_EQ(e.value("ExifIFD:DateTimeOriginal", ""), "2025:12:24 18:30:05");
        EXPECT_EQ(e.value("IFD0:Software", ""), "PaintTool 2.50b");
        EXPECT_EQ(e.value("IFD0:ImageDescription", ""), "Poster run 7");
        EXPECT_EQ(e.value("File:Comment", ""),
                  "Shot 12\n" + line80('a') + "\n" + line80('b') + "\n" + line80('c') + "\n" + line80('d'));
        // A pixel 4 wide and 3 high: 3 pixels per unit across, 4 down.
        EXPECT_EQ(e.value("JFIF:ResolutionUnit", ""), "None");
        EXPECT_EQ(e.value("JFIF:XResolution", 0), 3);
        EXPECT_EQ(e.value("JFIF:YResolution", 0), 4);
        EXPECT_EQ(e.value("IFD0:XResolution", 0), 3);
        EXPECT_EQ(e.value("IFD0:YResolution", 0), 4);
        // Nothing else moved: the pixels are coded exactly as without it.
        const std::vector<std::string> sample = q >= 90 ? std::vector<std::string>{"-sample", "1x1"}
                                                        : std::vector<std::string>{};
        std::vector<std::string> args = {"-quality", std::to_string(q)};
        args.insert(args.end(), sample.begin(), sample.end());
        EXPECT_TRUE(withoutMetadata(jpeg) == reference(tga, args));
    }
}

TEST_F(JpegOutput, MetadataCases) {
    struct Case {
        const char* name;
        void (*edit)(TgaRecipe&);
        bool unchanged;      // the very bytes of the picture without metadata
        const char* artist;  // expected IFD0:Artist ("" none)
        const char* date;    // expected IFD0:ModifyDate ("" none)
        std::string comment; // expected COM bytes ("" none)
    };
    const Case cases[] = {
        {"no extension area", [](TgaRecipe&) {}, true, "", "", ""},
        {"empty extension area", [](TgaRecipe& s) { s.extAlphaType = 0; }, true, "", "", ""},
        {"aspect 1:1", [](TgaRecipe& s) { s.extAlphaType = 0, s.extAspectNum = s.extAspectDen = 7; }, true, "", "", ""},
        {"empty date", [](TgaRecipe& s) { s.extAlphaType = 0, s.extDate = {}; }, true, "", "", ""},
        {"30 February", [](TgaRecipe& s) { s.extAlphaType = 0, s.extDate = {2, 30, 2024, 1, 2, 3}; }, true, "", "", ""},
        {"29 February 2023 and an author",
         [](TgaRecipe& s) { s.extAlphaType = 0, s.extAuthor = "Ann", s.extDate = {2, 29, 2023, 1, 2, 3}; }, false,
         "Ann", "", ""},
        {"29 February 2024", [](TgaRecipe& s) { s.extAlphaType = 0, s.extDate = {2, 29, 2024, 1, 2, 3}; }, false, "",
         "2024:02:29 01:02:03", ""},
        {"month 13", [](TgaRecipe& s) { s.extAlphaType = 0, s.extDate = {13, 1, 2024, 1, 2, 3}; }, true, "", "", ""},
        {"hour 24", [](TgaRecipe& s) { s.extAlphaType = 0, s.extDate = {1, 1, 2024, 24, 0, 0}; }, true, "", "", ""},
        {"binary image ID", [](TgaRecipe& s) { s.id = std::string("\x01\x02\xFFid", 5); }, true, "", "", ""},
        {"printable image ID", [](TgaRecipe& s) { s.id = "Render 3  "; }, false, "", "", "Render 3"},
        // Latin-1 in the author (EXIF text is 7-bit: '?'), UTF-8 in a
        // comment (COM keeps the bytes), an empty inner comment line.
        {"non-ASCII",
         [](TgaRecipe& s) {
             s.extAlphaType = 0, s.extAuthor = "Zo\xEB M\xFCller";
             s.extComments = {"caf\xC3\xA9", "", "end"};
         },
         false, "Zo? M?ller", "", "caf\xC3\xA9\n\nend"},
    };
    const std::string plain = write("plain.tga", colourPicture());
    const auto today = reference(plain, {"-quality", "85"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaRecipe recipe = colourPicture();
        c.edit(recipe);
        const std::string tga = write("case.tga", recipe);
        const auto jpeg = single(tga, 85);
        if (c.unchanged) {
            EXPECT_TRUE(jpeg == today);
            continue;
        }
        EXPECT_TRUE(withoutMetadata(jpeg) == today);
        const std::string out = dir / "case.jpg";
        WriteBytes(out, std::string(jpeg.begin(), jpeg.end()));
        const nlohmann::json e = exif(out);
        EXPECT_EQ(e.value("IFD0:Artist", ""), c.artist);
        EXPECT_EQ(e.value("IFD0:ModifyDate", ""), c.date);
        std::string comment;
        for (const Segment& s : segments(jpeg))
            if (s.marker == 0xFE) comment.assign(s.payload.begin(), s.payload.end());
        EXPECT_EQ(comment, c.comment);
        // The JFIF density stays square without an aspect ratio.
        EXPECT_EQ(e.value("JFIF:XResolution", 0), 1);
        EXPECT_EQ(e.value("JFIF:YResolution", 0), 1);
    }
}

TEST_F(JpegOutput, StripLeavesTheMetadataOut) {
    const std::string full = write("full.tga", fullMetadata());
    const std::string plain = write("plain.tga", colourPicture());
    for (const char* q : {"85", "95"}) {
        SCOPED_TRACE(q);
        std::filesystem::remove_all(dir / "out");
        const RunResult r = run(converterPath(), {"--strip", "-q", q, "-d", dir / "out", full, plain});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto stripped = readFile(dir / "out/full.jpg");
        EXPECT_TRUE(stripped == readFile(dir / "out/plain.jpg"));
        // Without --strip the batch form carries it as the single form does.
        std::filesystem::remove_all(dir / "out");
        ASSERT_EQ(run(converterPath(), {"-q", q, "-d", dir / "out", full}).exitCode, 0);
        EXPECT_TRUE(readFile(dir / "out/full.jpg") == single(full, std::atoi(q)));
        EXPECT_TRUE(withoutMetadata(readFile(dir / "out/full.jpg")) == stripped);
    }
}

// The extension area counts only where the decoder takes one; anything else
// in a file's last bytes is not metadata.
TEST_F(JpegOutput, ExtensionAreaIsReadOnlyWhereItCanBe) {
    TgaRecipe recipe = colourPicture();
    recipe.extAlphaType = 0;
    recipe.extAuthor = "Ann";
    recipe.extComments[0] = std::string(81, 'x');  // its NUL's place filled too
    recipe.extComments[1] = "tab\there";
    const std::vector<std::uint8_t> good = buildTga(recipe);
    const std::size_t footer = good.size() - 26;
    const std::size_t ext = footer - 495;
    const auto putLe32 = [](std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        bool read;
    };
    const Case cases[] = {
        {"as written", [](std::vector<std::uint8_t>&) {}, true},
        {"size field 494", [&](std::vector<std::uint8_t>& f) { f[ext] = 494 & 0xFF; }, true},
        {"size field 0", [&](std::vector<std::uint8_t>& f) { f[ext] = 0, f[ext + 1] = 0; }, true},
        {"size field 300", [&](std::vector<std::uint8_t>& f) { f[ext] = 300 & 0xFF, f[ext + 1] = 300 >> 8; }, false},
        {"offset inside the header", [&](std::vector<std::uint8_t>& f) { putLe32(f, footer, 4); }, false},
        {"area runs into the footer", [&](std::vector<std::uint8_t>& f) { putLe32(f, footer, std::uint32_t(ext + 1)); },
         false},
        {"offset past the end", [&](std::vector<std::uint8_t>& f) { putLe32(f, footer, 0xFFFFFFF0u); }, false},
        {"no signature", [&](std::vector<std::uint8_t>& f) { f[footer + 8] = 'X'; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> file = good;
        c.edit(file);
        const tga::Decoded d = tga::decode(file.data(), file.size());
        ASSERT_TRUE(d) << d.message;
        if (!c.read) {
            EXPECT_TRUE(d.metadata.empty());
            continue;
        }
        EXPECT_EQ(d.metadata.author, "Ann");
        EXPECT_EQ(d.metadata.comments, (std::vector<std::string>{std::string(81, 'x'), "tabhere"}));
    }
}

}  // namespace
}  // namespace vt::test
