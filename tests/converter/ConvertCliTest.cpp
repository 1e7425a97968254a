// The real vantorel-convert program: command line, exit codes and messages,
// malformed input, output safety, the bundled samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "ExitCodes.h"
#include "TestSupport.h"

namespace vt::test {
namespace {

using namespace vt::convert;

std::vector<Rgba> gradient(int w, int h, bool alpha) {
    std::vector<Rgba> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back({std::uint8_t(x * 255 / w), std::uint8_t(y * 255 / h), std::uint8_t((x + y) * 7),
                          std::uint8_t(alpha ? (x * 255 / w) : 255)});
    return px;
}

TgaRecipe rgb(int type, int bpp, int w, int h) {
    TgaRecipe s;
    s.type = type;
    s.bpp = bpp;
    s.width = w;
    s.height = h;
    s.pixels = gradient(w, h, false);
    return s;
}

std::vector<std::uint8_t> header(int mapType, int type, int mapLen, int mapBits, int w, int h, int bpp, int desc) {
    return {0, std::uint8_t(mapType), std::uint8_t(type), 0, 0, std::uint8_t(mapLen), std::uint8_t(mapLen >> 8),
            std::uint8_t(mapBits), 0, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h),
            std::uint8_t(h >> 8), std::uint8_t(bpp), std::uint8_t(desc)};
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> v, std::size_t drop) {
    v.resize(v.size() - drop);
    return v;
}

RunResult convertFile(const std::string& in, const std::string& out, const std::string& q = "85") {
    return run(converterPath(), {"-q", q, "-out", "jpeg", "-o", out, in});
}

class Cli : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Cli, UsageErrors) {
    const std::string in = dir / "in.tga", out = dir / "out.jpg";
    WriteBytes(in, buildTga(rgb(2, 24, 8, 8)));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-q", "85", "-out", "jpeg", in},                     // no -o
        {"-q", "85", "-out", "jpeg", "-o", out},              // no input
        {"-q", "0", "-out", "jpeg", "-o", out, in},
        {"-q", "101", "-out", "jpeg", "-o", out, in},
        {"-q", "8x", "-out", "jpeg", "-o", out, in},
        {"-q", "-5", "-out", "jpeg", "-o", out, in},
        {"-q", "", "-out", "jpeg", "-o", out, in},
        {"-q", "85", "-out", "png", "-o", out, in},
        {"-q", "85", "-out", "jpeg", "-o", out, in, in},      // two inputs
        {"-q", "85", "-out", "jpeg", "-o", out, "-x", in},    // unknown option
        {"-q", "85", "-out", "jpeg", "-o"},                   // value missing
        {"-q", "85", "-q", "90", "-out", "jpeg", "-o", out, in},
        {"-q"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (auto& a : args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const RunResult r = run(converterPath(), args);
        EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
        EXPECT_NE(r.err.find(ExitCodeReason(kExitUsage)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(out));
    }
}

TEST_F(Cli, HelpListsEveryExitCodeAndVersionAnswers) {
    const RunResult h = run(converterPath(), {"--help"});
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_NE(h.out.find("-q QUALITY -out jpeg -o OUT IN"), std::string::npos) << h.out;
    for (int code : {kExitOk, kExitInternal, kExitUsage, kExitInputUnreadable, kExitNotTga, kExitCorrupt,
                     kExitOutputUnwritable, kExitTooLarge, kExitSameFile}) {
        EXPECT_NE(h.out.find(std::to_string(code) + "  " + ExitCodeReason(code)), std::string::npos) << code;
    }
    const RunResult v = run(converterPath(), {"--version"});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out.rfind("vantorel-convert ", 0), 0u) << v.out;
}

TEST_F(Cli, ConvertsAndReplacesAnExistingOutput) {
    const std::string in = dir / "photo.tga", out = dir / "photo.jpg";
    WriteBytes(in, buildTga(rgb(10, 24, 64, 48)));
    WriteBytes(out, {'o', 'l', 'd'});
    const RunResult r = convertFile(in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto jpeg = readFile(out);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpegComponents(jpeg), 3);
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"photo.jpg", "photo.tga"}));

    // Quality reaches the encoder.
    const std::string low = dir / "low.jpg";
    ASSERT_EQ(convertFile(in, low, "5").exitCode, 0);
    EXPECT_LT(readFile(low).size(), jpeg.size());
}

TEST_F(Cli, NamesWithSpacesAndLeadingDash) {
    std::filesystem::create_directory(dir / "my photos");
    const std::string in = dir / "my photos/-odd name.tga", out = dir / "my photos/-odd name.jpg";
    WriteBytes(in, buildTga(rgb(2, 24, 16, 16)));
    const RunResult r = run(converterPath(), {"-q", "85", "-out", "jpeg", "-o", out, "--", in});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(exists(out));
}

struct BadInput {
    std::string name;
    std::vector<std::uint8_t> bytes;
    int exitCode;
    std::string reasonPart;  // expected in the message, beyond the exit reason
};

TEST_F(Cli, MalformedInputFailsCleanly) {
    auto rle = buildTga(rgb(10, 24, 40, 30));
    auto raw = buildTga(rgb(2, 24, 40, 30));
    auto overrun = header(0, 10, 0, 0, 2, 2, 24, 0);
    for (std::uint8_t b : {0x81, 1, 2, 3, 0x83, 4, 5, 6}) overrun.push_back(b);
    auto lying = raw;
    lying[12] = 0x80;  // width 40 -> 640: far more pixels than stored
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0, 16, 0, 0, 0, 16, 8, 2, 0, 0, 0, 0x90, 0x91, 0x68, 0x36};
    png.resize(200, 0);
    auto zeroW = header(0, 2, 0, 0, 0, 30, 24, 0);
    zeroW.resize(200, 7);
    auto zeroH = header(0, 3, 0, 0, 30, 0, 8, 0);
    zeroH.resize(200, 7);
    auto huge = header(0, 10, 0, 0, 65535, 65535, 32, 8);
    huge.resize(46, 0xFF);
    auto hugeRaw = header(0, 2, 0, 0, 60000, 60000, 24, 0);
    hugeRaw.resize(4096, 1);
    auto tooWide = header(0, 3, 0, 0, 65535, 1, 8, 0);
    tooWide.resize(18 + 65535, 9);  // complete data, but wider than JPEG allows
    auto mapPastEnd = header(1, 1, 65535, 24, 4, 4, 8, 0);
    mapPastEnd.resize(100, 0);
    auto unknownType = header(0, 163, 0, 0, 4, 4, 24, 0);
    unknownType.resize(100, 0);

    const std::vector<BadInput> cases = {
        {"empty", {}, kExitNotTga, "empty"},
        {"shorter than a header", {0, 0, 2, 0}, kExitNotTga, "too short"},
        {"header only", header(0, 2, 0, 0, 40, 30, 24, 0), kExitCorrupt, "truncated"},
        {"truncated raw", cut(raw, 100), kExitCorrupt, "truncated"},
        {"truncated RLE", cut(rle, 10), kExitCorrupt, "RLE"},
        {"lying header", lying, kExitCorrupt, "truncated"},
        {"overrunning RLE", overrun, kExitCorrupt, "runs past"},
        {"zero width", zeroW, kExitCorrupt, "zero size"},
        {"zero height", zeroH, kExitCorrupt, "zero size"},
        {"huge RLE size in 46 bytes", huge, kExitCorrupt, "RLE"},
        {"huge raw size", hugeRaw, kExitCorrupt, "truncated"},
        {"wider than JPEG allows", tooWide, kExitTooLarge, "65500"},
        {"colour map past the end", mapPastEnd, kExitCorrupt, "colour map"},
        {"unknown image type", unknownType, kExitNotTga, "image type 163"},
        {"a PNG renamed .tga", png, kExitNotTga, "colour-map type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string in = d / "input file.tga", out = d / "out.jpg";
        WriteBytes(in, c.bytes);
        const RunResult r = convertFile(in, out);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err.rfind("vantorel-convert: " + in + ": " + ExitCodeReason(c.exitCode), 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reasonPart), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(Entries(d.Path()), std::vector<std::string>{"input file.tga"}) << "no output, no temporary file";
    }
}

TEST_F(Cli, MissingOrUnreadableInput) {
    std::filesystem::create_directory(dir / "folder.tga");
    const std::string out = dir / "out.jpg";
    for (const std::string& in : {dir / "missing.tga", dir / "folder.tga", dir / "nodir/x.tga"}) {
        SCOPED_TRACE(in);
        const RunResult r = convertFile(in, out);
        EXPECT_EQ(r.exitCode, kExitInputUnreadable) << r.err;
        EXPECT_NE(r.err.find(in + ": " + ExitCodeReason(kExitInputUnreadable)), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
    if (geteuid() != 0) {  // root reads anything
        const std::string locked = dir / "locked.tga";
        WriteBytes(locked, buildTga(rgb(2, 24, 4, 4)));
        chmod(locked.c_str(), 0);
        EXPECT_EQ(convertFile(locked, out).exitCode, kExitInputUnreadable);
        EXPECT_FALSE(exists(out));
    }
}

TEST_F(Cli, RefusesToWriteOverTheInput) {
    std::filesystem::create_directory(dir / "sub");
    const std::string in = dir / "sub/pic.tga";
    const auto bytes = buildTga(rgb(2, 24, 16, 16));
    WriteBytes(in, bytes);
    std::filesystem::create_symlink(in, dir / "link.jpg");
    std::filesystem::create_hard_link(in, dir / "hard.jpg");
    for (const std::string& out : {in, dir / "sub/../sub/pic.tga", dir / "./sub//pic.tga", dir / "link.jpg",
                                   dir / "hard.jpg"}) {
        SCOPED_TRACE(out);
        const RunResult r = convertFile(in, out);
        EXPECT_EQ(r.exitCode, kExitSameFile) << r.err;
        EXPECT_NE(r.err.find(ExitCodeReason(kExitSameFile)), std::string::npos) << r.err;
        EXPECT_EQ(readFile(in), bytes) << "the input must stay untouched";
    }
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"hard.jpg", "link.jpg", "sub"}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.jpg"));
}

TEST_F(Cli, OutputThatCannotBeWritten) {
    const std::string in = dir / "in.tga";
    WriteBytes(in, buildTga(rgb(2, 24, 16, 16)));
    std::filesystem::create_directory(dir / "existing folder");
    WriteBytes(dir / "plain file", {1});
    for (const std::string& out : {dir / "no such folder/out.jpg", dir / "existing folder",
                                   dir / "plain file/out.jpg"}) {
        SCOPED_TRACE(out);
        const RunResult r = convertFile(in, out);
        EXPECT_EQ(r.exitCode, kExitOutputUnwritable) << r.err;
        EXPECT_EQ(r.err.rfind("vantorel-convert: " + out + ": " + ExitCodeReason(kExitOutputUnwritable), 0), 0u)
            << r.err;
    }
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"existing folder", "in.tga", "plain file"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "existing folder"));
    if (geteuid() != 0) {  // root writes anywhere
        std::filesystem::create_directory(dir / "locked");
        chmod((dir / "locked").c_str(), 0555);
        EXPECT_EQ(convertFile(in, dir / "locked/out.jpg").exitCode, kExitOutputUnwritable);
        EXPECT_TRUE(std::filesystem::is_empty(dir / "locked"));
    }
}

TEST_F(Cli, FailedConversionLeavesAnExistingOutputAlone) {
    const std::string in = dir / "broken.tga", out = dir / "kept.jpg";
    WriteBytes(in, cut(buildTga(rgb(2, 24, 16, 16)), 5));
    WriteBytes(out, {1, 2, 3});
    EXPECT_EQ(convertFile(in, out).exitCode, kExitCorrupt);
    EXPECT_EQ(readFile(out), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"broken.tga", "kept.jpg"}));
}

TEST_F(Cli, BundledSamplesConvert) {
    const std::string samples = VT_SAMPLES_DIR;
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator(samples))
        if (e.path().extension() == ".tga") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 3u);
    ASSERT_LE(files.size(), 5u);
    std::set<std::string> kinds;
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        EXPECT_LE(std::filesystem::file_size(f), 300u * 1024);
        const auto bytes = readFile(f);
        const tga::Decoded d = tga::decode(bytes.data(), bytes.size());
        ASSERT_TRUE(d) << d.message;
        const auto& s = d.image.source;
        if (s.imageType == 10 && s.bitsPerPixel == 24) kinds.insert("rle24");
        if (s.bitsPerPixel == 32 && s.alphaFlattened) kinds.insert("alpha32");
        if ((s.imageType & ~8) == 3) kinds.insert("gray");
        if ((s.imageType & ~8) == 1) kinds.insert("colour-mapped");
        const std::string out = dir / "sample.jpg";
        const RunResult r = convertFile(f, out);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(jpegComponents(readFile(out)), d.image.channels);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"rle24", "alpha32", "gray", "colour-mapped"}));
}

}  // namespace
}  // namespace vt::test
