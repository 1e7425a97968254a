// The real vantorel-convert program: command line, exit codes and messages,
// malformed input, output safety, the bundled samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "ExitCodes.h"
#include "JpegWriter.h"
#include "MalformedFiles.h"
#include "OtherFormats.h"
#include "TestSupport.h"

namespace vt::test {
namespace {

using namespace vt::convert;

// Pixels are built row by row, so index y*w+x is pixel (x,y). Red rises with x and green with y,
// both scaled to 0..254; for w=8 and x=7, red is 7*255/8=223. Blue is (x+y)*7 cut to 8 bits, so it
// wraps: x+y=37 gives 259, stored as 3. Alpha copies the red ramp when asked, otherwise 255.
std::vector<Rgba> gradient(int w, int h, bool alpha) {
    std::vector<Rgba> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back({std::uint8_t(x * 255 / w), std::uint8_t(y * 255 / h), std::uint8_t((x + y) * 7),
                          std::uint8_t(alpha ? (x * 255 / w) : 255)});
    return px;
}

// A recipe of the given TGA image type and depth, holding an opaque gradient of w by h pixels.
TgaRecipe rgb(int type, int bpp, int w, int h) {
    TgaRecipe s;
    s.type = type;
    s.bpp = bpp;
    s.width = w;
    s.height = h;
    s.pixels = gradient(w, h, false);
    return s;
}

// The single-file form; the quality goes in as text, so callers can pass any spelling, and it
// defaults to 85.
RunResult convertFile(const std::string& in, const std::string& out, const std::string& q = "85") {
    return run(converterPath(), {"-q", q, "-out", "jpeg", "-o", out, in});
}

// Each test gets a fresh temporary folder, and its listing is checked for leftovers.
class Cli : public ::testing::Test {
protected:
    TempDir dir;
};

// Each argument list must fail with kExitUsage and a single line on stderr that names the usage
// reason and points at --help, and it must not create the output. The cases cover a missing -o, a
// missing input, quality 0 and 101 outside the range, a quality that is not a plain number or is
// empty, an unknown format, two inputs, an unknown option, a trailing option without its value,
// and a repeated -q.
TEST_F(Cli, UsageErrors) {
    const std::string in = dir / "in.tga", out = dir / "out.jpg";
    WriteBytes(in, buildTga(rgb(2, 24, 8, 8)));
    // The input is a valid TGA, so in every case only the command line is at fault.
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
        // The brackets make empty arguments visible in the trace, so the case with an empty -q
        // value reads "[-q] [] ...".
        for (auto& a : args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const RunResult r = run(converterPath(), args);
        EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
        EXPECT_NE(r.err.find(ExitCodeReason(kExitUsage)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        // Exactly one newline means the whole complaint fits on a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(out));
    }
}

// Every exit code must appear in --help as its number, two spaces, then its reason text.
TEST_F(Cli, HelpListsEveryExitCodeAndVersionAnswers) {
    const RunResult h = run(converterPath(), {"--help"});
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_NE(h.out.find("-q QUALITY -out jpeg -o OUT IN"), std::string::npos) << h.out;
    for (int code : {kExitOk, kExitInternal, kExitUsage, kExitInputUnreadable, kExitNotTga, kExitCorrupt,
                     kExitOutputUnwritable, kExitTooLarge, kExitSameFile}) {
        EXPECT_NE(h.out.find(std::to_string(code) + "  " + ExitCodeReason(code)), std::string::npos) << code;
    }
    // The version names the code of others built in and where its notices
    // are.
    {
        const RunResult v = run(converterPath(), {"--version"});
        EXPECT_EQ(v.exitCode, 0) << v.err;
        // rfind with position 0 acts as a starts-with test: the version line must begin with the
        // program name.
        EXPECT_EQ(v.out.rfind("vantorel-convert ", 0), 0u) << v.out;
        for (const char* text : {"CLI11", "nlohmann/json", "libjpeg-turbo",
                                 "based in part on the work of the\nIndependent JPEG Group",
                                 "share/doc/vantorel/copyright"})
            EXPECT_NE(v.out.find(text), std::string::npos) << text << " in " << v.out;
    }
}

// The output already exists with other content, and it must be replaced. Afterwards the folder
// must hold only the input and the JPEG, which shows no temporary file was left behind.
TEST_F(Cli, ConvertsAndReplacesAnExistingOutput) {
    const std::string in = dir / "photo.tga", out = dir / "photo.jpg";
    WriteBytes(in, buildTga(rgb(10, 24, 64, 48)));
    WriteBytes(out, {'o', 'l', 'd'});
    const RunResult r = convertFile(in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto jpeg = readFile(out);
    ASSERT_GT(jpeg.size(), 100u);
    // 0xFF 0xD8 is the JPEG start-of-image marker; three components means a colour JPEG.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpegComponents(jpeg), 3);
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"photo.jpg", "photo.tga"}));

    // Quality reaches the encoder.
    const std::string low = dir / "low.jpg";
    // Quality 5 must give a smaller file than 85 for the same picture, which shows the -q value
    // reaches the encoder.
    ASSERT_EQ(convertFile(in, low, "5").exitCode, 0);
    EXPECT_LT(readFile(low).size(), jpeg.size());
}

TEST_F(Cli, NamesWithSpacesAndLeadingDash) {
    std::filesystem::create_directory(dir / "my photos");
    const std::string in = dir / "my photos/-odd name.tga", out = dir / "my photos/-odd name.jpg";
    WriteBytes(in, buildTga(rgb(2, 24, 16, 16)));
    // "--" ends option parsing, so the input name starting with a dash is taken as a file. The -o
    // value keeps its dash because it is read as that option's argument.
    const RunResult r = run(converterPath(), {"-q", "85", "-out", "jpeg", "-o", out, "--", in});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(exists(out));
}

// Each malformed file gets its own folder, so the listing at the end can only show leftovers from
// that case. A signal of 0 means the converter exited on its own rather than being killed.
TEST_F(Cli, MalformedInputFailsCleanly) {
    for (const MalformedFile& c : malformedFiles()) {
        SCOPED_TRACE(c.name);
        TempDir d;
        // The space in the input name checks that messages show the path exactly as given.
        const std::string in = d / "input file.tga", out = d / "out.jpg";
        WriteBytes(in, c.bytes);
        const RunResult r = convertFile(in, out);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.signal, 0);
        const std::string lead = "vantorel-convert: " + in + ": ";
        // For other formats the message must equal the lead plus the reason part. For the rest it
        // must start with the lead and the exit code's reason, and contain the case's detail
        // somewhere after that.
        if (c.reasonPart.starts_with("is a ")) {
            // A file of another format is named for what it is, and that is all.
            EXPECT_EQ(r.err, lead + c.reasonPart + "\n");
        } else {
            EXPECT_EQ(r.err.rfind(lead + ExitCodeReason(c.exitCode), 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.reasonPart), std::string::npos) << r.err;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(Entries(d.Path()), std::vector<std::string>{"input file.tga"}) << "no output, no temporary file";
    }
}

// Real files of other formats under a .tga name: the one line says what the
// file is, the exit code is that of a file that is not a TGA, and nothing is
// written.
TEST_F(Cli, FilesOfOtherFormatsAreNamed) {
    // Each real file is copied into a fresh folder under its own name, which is all the folder
    // holds afterwards.
    for (const OtherFormatFile& f : otherFormatFiles()) {
        SCOPED_TRACE(f.name);
        TempDir d;
        const std::string in = d / f.name, out = d / "out.jpg";
        WriteBytes(in, readFile(otherFormatPath(f)));
        const RunResult r = convertFile(in, out);
        EXPECT_EQ(r.exitCode, kExitNotTga);
        EXPECT_EQ(r.err, "vantorel-convert: " + in + ": is " + f.kind + ", not a TGA file\n");
        EXPECT_EQ(Entries(d.Path()), std::vector<std::string>{f.name});
    }
}

// What the JPEG shows, not only that one came out: each quadrant keeps its
// colour and its place, whatever the file's type, depth and origin.
TEST_F(Cli, JpegShowsTheQuadrantsInTheirColours) {
    // The case's picture points at the quadrant layout the decoded JPEG is compared against.
    struct PictureCase {
        std::string name;
        TgaRecipe recipe;
        const Quadrants* picture;
    };
    // The recipe is taken by value, so each case gets its own changed copy.
    const auto withOrigin = [](TgaRecipe r, bool topDown, bool rightToLeft) {
        r.topDown = topDown;
        r.rightToLeft = rightToLeft;
        return r;
    };
    // An RLE file, 32 bits deep with 8 alpha bits, stored top-down.
    TgaRecipe rle32 = withOrigin(quadrantRecipe(kColourQuadrants, 10, 32), true, false);
    rle32.attrBits = 8;
    const std::vector<PictureCase> cases = {
        {"rgb24 bottom-left", quadrantRecipe(kColourQuadrants, 2, 24), &kColourQuadrants},
        {"rgb24 top-right", withOrigin(quadrantRecipe(kColourQuadrants, 2, 24), true, true), &kColourQuadrants},
        {"rle32 top-left opaque alpha", rle32, &kColourQuadrants},
        {"rgb15 bottom-right", withOrigin(quadrantRecipe(kColourQuadrants, 2, 15), false, true), &kColourQuadrants},
        {"colour-mapped", quadrantRecipe(kColourQuadrants, 1, 8), &kColourQuadrants},
        {"rle gray8 top-left", withOrigin(quadrantRecipe(kGrayQuadrants, 11, 8), true, false), &kGrayQuadrants},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "quadrants.tga", out = dir / "quadrants.jpg";
        WriteBytes(in, buildTga(c.recipe));
        const RunResult r = convertFile(in, out, "95");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The decoded pixels are 3 bytes each, in rows of 16.
        const Plain got = decodeJpeg(readFile(out), false);
        ASSERT_EQ(got.width, 16);
        ASSERT_EQ(got.height, 16);
        // The middle of each quadrant, away from the edges JPEG smears.
        for (int y = 2; y < 16; y += 4)
            for (int x = 2; x < 16; x += 4) {
                const Rgba want = c.picture->At(x, y);
                // Sample points sit at 2, 6, 10 and 14 on both axes, 16 points in all. The pixel
                // at (6,10) starts at byte (10*16+6)*3=498.
                const std::uint8_t* p = &got.px[(std::size_t(y) * 16 + x) * 3];
                const int wanted[3] = {want.r, want.g, want.b};
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(int(p[ch]), wanted[ch], 12)
                        << "pixel (" << x << "," << y << ") channel " << "RGB"[ch];
            }
    }
}

// A missing file, a folder with a .tga name, and a path through a folder that does not exist must
// all give kExitInputUnreadable, with no output written.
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
}

TEST_F(Cli, InputWithoutReadPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file; needs a normal user (CI runs one)";
    const std::string locked = dir / "locked.tga", out = dir / "out.jpg";
    WriteBytes(locked, buildTga(rgb(2, 24, 4, 4)));
    // Mode 0 takes away every permission, so opening the file fails for a normal user.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const RunResult r = convertFile(locked, out);
    EXPECT_EQ(r.exitCode, kExitInputUnreadable) << r.err;
    EXPECT_NE(r.err.find(locked + ": " + ExitCodeReason(kExitInputUnreadable)), std::string::npos) << r.err;
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"locked.tga"});
}

// Every spelling here reaches the input: the path itself, paths with "..", "." or a doubled slash,
// a symbolic link, and a hard link that shares its inode. Each must be refused with kExitSameFile,
// and the input's bytes must stay the same.
TEST_F(Cli, RefusesToWriteOverTheInput) {
    std::filesystem::create_directory(dir / "sub");
    const std::string in = dir / "sub/pic.tga";
    const auto bytes = buildTga(rgb(2, 24, 16, 16));
    WriteBytes(in, bytes);
    std::filesystem::create_symlink(in, dir / "link.jpg");
    std::filesystem::create_hard_link(in, dir / "hard.jpg");
    // "gone/.." does not resolve (no such folder), yet its spelling names the input.
    for (const std::string& out : {in, dir / "sub/../sub/pic.tga", dir / "./sub//pic.tga", dir / "link.jpg",
                                   dir / "hard.jpg", dir / "gone/../sub/pic.tga"}) {
        SCOPED_TRACE(out);
        const RunResult r = convertFile(in, out);
        EXPECT_EQ(r.exitCode, kExitSameFile) << r.err;
        EXPECT_NE(r.err.find(ExitCodeReason(kExitSameFile)), std::string::npos) << r.err;
        EXPECT_EQ(readFile(in), bytes) << "the input must stay untouched";
    }
    // Both links are still there, and link.jpg is still a link, so nothing was written through
    // them or in their place.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"hard.jpg", "link.jpg", "sub"}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.jpg"));
}

// The writer itself, for a node that turns up at the output after the
// converter's first look: whichever way the name is taken (a link that fails
// when something is there, or a rename), nothing but a regular file or a
// link to one is replaced, and no temporary file stays behind.
TEST_F(Cli, WriterNeverReplacesANodeThatTurnedUpAtTheOutput) {
    // This calls jpeg::writeFileSafely directly with 1000 bytes, on a name already taken by a
    // folder, a named pipe or a link to a folder. lstat does not follow links, so the mode and
    // inode compare the node itself. They must be unchanged, and so must the folder's listing.
    const std::string out = dir / "x.jpg";
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"folder", [&] { std::filesystem::create_directory(out); WriteBytes(out + "/keep", {1}); }},
        {"named pipe", [&] { ASSERT_EQ(mkfifo(out.c_str(), 0600), 0); }},
        {"link to a folder", [&] { std::filesystem::create_directory(dir / "d");
                                   std::filesystem::create_directory_symlink(dir / "d", out); }},
    };
    const std::vector<std::uint8_t> bytes(1000, 0x5a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clear what the previous case made; folder d is only made by the link case.
        std::filesystem::remove_all(out);
        std::filesystem::remove_all(dir / "d");
        c.make();
        struct stat before {}, after {};
        ASSERT_EQ(lstat(out.c_str(), &before), 0);
        const auto entries = Entries(dir.Path());
        std::string error;
        EXPECT_EQ(jpeg::writeFileSafely(out, bytes.data(), bytes.size(), error), jpeg::WriteStatus::NotWritable);
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(lstat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(Entries(dir.Path()), entries);
    }
}

// The output's parent folder is missing, the output is an existing folder, or the parent is a
// regular file. Each must give kExitOutputUnwritable, with a message that starts with the output
// path and the reason.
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
    // The existing folder stays empty, so no partial or temporary file was put in it.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"existing folder", "in.tga", "plain file"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "existing folder"));
}

TEST_F(Cli, OutputFolderWithoutWritePermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into every folder; needs a normal user (CI runs one)";
    const std::string in = dir / "in.tga", out = dir / "locked/out.jpg";
    WriteBytes(in, buildTga(rgb(2, 24, 16, 16)));
    std::filesystem::create_directory(dir / "locked");
    // Mode 0555 allows reading and entering the folder but not creating files in it.
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
    const RunResult r = convertFile(in, out);
    EXPECT_EQ(r.exitCode, kExitOutputUnwritable) << r.err;
    EXPECT_EQ(r.err.rfind("vantorel-convert: " + out + ": " + ExitCodeReason(kExitOutputUnwritable), 0), 0u)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "locked"));
}

TEST_F(Cli, FailedConversionLeavesAnExistingOutputAlone) {
    const std::string in = dir / "broken.tga", out = dir / "kept.jpg";
    auto broken = buildTga(rgb(2, 24, 16, 16));
    // Dropping the last 5 bytes makes the file fail with kExitCorrupt. The output that was already
    // there must keep its three bytes.
    broken.erase(broken.end() - 5, broken.end());
    WriteBytes(in, broken);
    WriteBytes(out, {1, 2, 3});
    EXPECT_EQ(convertFile(in, out).exitCode, kExitCorrupt);
    EXPECT_EQ(readFile(out), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"broken.tga", "kept.jpg"}));
}

// The bundled samples must number 3 to 5, each at most 300 KiB, and together cover RLE 24-bit,
// 32-bit with flattened alpha, gray and colour-mapped files. Each must convert to a JPEG with as
// many components as the decoded image has channels.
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
        // Clearing bit 8 folds the RLE type into its plain one, so 11 counts as gray (3) and 9 as
        // colour-mapped (1).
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
