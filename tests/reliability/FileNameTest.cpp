// Awkward file names through the converter exactly as the program starts it:
// blanks, double quotes, line breaks, leading dashes, non-ASCII, shell
// characters. The command is an argument list, so every name must reach the
// converter unchanged and give the output name derived from it, with nothing
// else appearing and the input untouched.
#include "ExitCodes.h"
#include "Main.h"
#include "Process.h"
#include "ReliabilitySupport.h"

namespace vt::rel {
namespace {

// The name a run gives the result of `input`: same folder, extension
// replaced by ".jpg".
std::string DerivedOutput(const std::string& input) {
  return GetFolderFromPath(input) + RemoveExtension(GetFileNameFromPath(input)) + ".jpg";
}

struct NameCase {
  const char* label;
  const char* folder;  // under the temp folder
  const char* file;
  const char* expectedJpeg;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

const NameCase kNames[] = {
    {"Blanks", "my photos", "summer  holiday .tga", "summer  holiday .jpg"},
    {"DoubleQuotes", "\"quoted\"", "say \"cheese\".tga", "say \"cheese\".jpg"},
    {"LineBreaks", "two\nlines", "first\nsecond\r.tga", "first\nsecond\r.jpg"},
    {"LeadingDashes", "-o", "-q 5.tga", "-q 5.jpg"},
    {"OptionLookalikes", "--", "--help.tga", "--help.jpg"},
    {"NonAscii", "Fotos für Zoë", "写真 №1 — ça.tga", "写真 №1 — ça.jpg"},
    {"ShellCharacters", "$(touch pwned)", "`id`;rm -rf x & 'y' | *.tga", "`id`;rm -rf x & 'y' | *.jpg"},
    {"BackslashesAndTabs", "a\\b", "c\\\td.tga", "c\\\td.jpg"},
    {"DotsInName", "v1.2", "a.b.c.TGA", "a.b.c.jpg"},
};

class AwkwardName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AwkwardName, ReachesTheConverterUnchanged) {
  VT_NEED_CONVERTER();
  const NameCase& c = GetParam();
  TempDir dir;
  const std::string folder = dir / c.folder;
  fs::create_directories(folder);
  const std::string input = folder + "/" + c.file;
  WriteBytes(input, MakeTga(16, 8));
  const Snapshot before = Snap(input);

  const std::string output = DerivedOutput(input);
  ASSERT_EQ(output, folder + "/" + c.expectedJpeg);
  std::string err;
  ASSERT_EQ(RunConverter(input, output, 85, &err), vt::convert::kExitOk) << err;

  EXPECT_TRUE(IsWholeJpeg(ReadBytes(output)));
  std::vector<std::string> expected = {c.expectedJpeg, c.file};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(folder), expected);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{c.folder}) << "something appeared beside the folder";
  EXPECT_EQ(Snap(input), before);
}

INSTANTIATE_TEST_SUITE_P(Names, AwkwardName, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.label); });

// The program always passes full paths, which begin with "/". A bare name
// that begins with "-" would be read as an option, and the converter refuses
// it rather than guess; after "--" it is a file name.
TEST(LeadingDash, BareNameIsAnOptionUnlessAfterDoubleDash) {
  VT_NEED_CONVERTER();
  TempDir dir;
  WriteBytes(dir / "-photo.tga", MakeTga(8, 8));
  const auto run = [&](std::vector<std::string> args) {
    const std::string cwd = fs::current_path();
    fs::current_path(dir.Path());
    ProcessRequest req;
    req.argv = {ConverterFile(), "-q", "85", "-out", "jpeg", "-o", "out.jpg"};
    req.argv.insert(req.argv.end(), args.begin(), args.end());
    ChildProcess child = StartProcess(req);
    fs::current_path(cwd);
    int code = kStillActive;
    while (child.ReadExitCode(code) && code == kStillActive) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return code;
  };
  EXPECT_EQ(run({"-photo.tga"}), vt::convert::kExitUsage);
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
  EXPECT_EQ(run({"--", "-photo.tga"}), vt::convert::kExitOk);
  EXPECT_TRUE(IsWholeJpeg(ReadBytes(dir / "out.jpg")));
}

}  // namespace
}  // namespace vt::rel
