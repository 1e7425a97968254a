// Every file in fuzz/regressions/ (crashers the fuzzer found, and hand-made
// hostile headers) through the decoder from memory and from a file, and
// through the converter program. Each file has its expected outcome below:
// decoded, or refused with one error kind, whose exit code the program must
// give, with no output file.
#include <map>

#include "ExitCodes.h"
#include "ReliabilitySupport.h"
#include "TgaDecoder.h"

namespace vt::rel {
namespace {

std::vector<std::string> RegressionFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::directory_iterator(VT_FUZZ_REGRESSIONS, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() != ".md") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Reads every byte the image says it has, so a short buffer or a view past
// the input shows up under the address sanitizer.
unsigned TouchAll(const vt::tga::Image& img) {
  unsigned sum = 0;
  const std::size_t rowBytes = std::size_t(img.width) * vt::tga::bytesPerPixel(img.format);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < rowBytes; ++x) sum += img.row(y)[x];
  return sum;
}

struct Outcome {
  vt::tga::ErrorKind kind;  // None: the file decodes
  const char* reasonPart;   // in the refusal's message
};

// A file added to fuzz/regressions/ needs its line here.
const std::map<std::string, Outcome> kExpected = {
    {"hostile-ext-offset-wild.tga", {vt::tga::ErrorKind::None, ""}},  // no extension area: ignored
    {"hostile-header-only.tga", {vt::tga::ErrorKind::Corrupt, "truncated"}},
    {"hostile-huge-declared.tga", {vt::tga::ErrorKind::Corrupt, "truncated"}},
    {"hostile-id-past-end.tga", {vt::tga::ErrorKind::Corrupt, "inside the image ID"}},
    {"hostile-index-outside-map.tga", {vt::tga::ErrorKind::Corrupt, "outside the colour map"}},
    {"hostile-map-at-last-index.tga", {vt::tga::ErrorKind::None, ""}},
    {"hostile-map-past-end.tga", {vt::tga::ErrorKind::Corrupt, "colour map runs past the end"}},
    {"hostile-rle-huge-declared.tga", {vt::tga::ErrorKind::Corrupt, "RLE data for 65535x65535"}},
    {"hostile-rle-overrun.tga", {vt::tga::ErrorKind::Corrupt, "runs past the last pixel"}},
    {"hostile-rtl-one-column.tga", {vt::tga::ErrorKind::None, ""}},
};

const Outcome& ExpectedFor(const std::string& path) {
  static const Outcome unknown{vt::tga::ErrorKind::Unreadable, "(no expected outcome listed for this file)"};
  const auto it = kExpected.find(fs::path(path).filename().string());
  return it == kExpected.end() ? unknown : it->second;
}

int ExitCodeFor(vt::tga::ErrorKind kind) {
  using namespace vt::convert;
  switch (kind) {
    case vt::tga::ErrorKind::None: return kExitOk;
    case vt::tga::ErrorKind::NotTga: return kExitNotTga;
    case vt::tga::ErrorKind::Corrupt: return kExitCorrupt;
    case vt::tga::ErrorKind::TooLarge: return kExitTooLarge;
    case vt::tga::ErrorKind::Unreadable: return kExitInputUnreadable;
  }
  return -1;
}

TEST(DecoderRegressions, EveryFileIsListedWithItsOutcome) {
  std::vector<std::string> names;
  for (const auto& path : RegressionFiles()) names.push_back(fs::path(path).filename().string());
  std::vector<std::string> listed;
  for (const auto& [name, outcome] : kExpected) listed.push_back(name);
  EXPECT_EQ(names, listed) << "each file in " << VT_FUZZ_REGRESSIONS << " needs its expected outcome here";
}

TEST(DecoderRegressions, EveryFileGetsItsExpectedOutcome) {
  const auto files = RegressionFiles();
  ASSERT_FALSE(files.empty()) << "no files in " << VT_FUZZ_REGRESSIONS;
  vt::tga::Limits bounded;
  bounded.maxBytes = std::uint64_t(64) << 20;
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    const Outcome& want = ExpectedFor(path);
    const std::string bytes = ReadBytes(path);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (const vt::tga::Limits& limits : {bounded, vt::tga::Limits{}}) {
      const vt::tga::Decoded m = vt::tga::decode(data, bytes.size(), limits);
      const vt::tga::Decoded f = vt::tga::decodeFile(path, limits);
      EXPECT_EQ(m.error, want.kind) << m.message;
      EXPECT_EQ(f.error, want.kind) << f.message;
      if (m) {
        EXPECT_EQ(TouchAll(m.image), TouchAll(f.image));
      } else {
        EXPECT_NE(m.message.find(want.reasonPart), std::string::npos) << m.message;
      }
    }
  }
}

TEST(DecoderRegressions, ConverterGivesEachFileItsExitCode) {
  VT_NEED_CONVERTER();
  TempDir dir;
  for (const auto& path : RegressionFiles()) {
    SCOPED_TRACE(path);
    const Outcome& want = ExpectedFor(path);
    const int wantCode = ExitCodeFor(want.kind);
    const Snapshot before = Snap(path);
    const std::string out = dir / "out.jpg";
    std::string err;
    const int code = RunConverter(path, out, 85, &err);
    EXPECT_EQ(code, wantCode) << err;
    if (wantCode == vt::convert::kExitOk) {
      EXPECT_TRUE(IsWholeJpeg(ReadBytes(out)));
      fs::remove(out);
    } else {
      EXPECT_NE(err.find(vt::convert::ExitCodeReason(wantCode)), std::string::npos) << err;
      EXPECT_NE(err.find(want.reasonPart), std::string::npos) << err;
    }
    EXPECT_TRUE(Entries(dir.Path()).empty()) << "a refusal leaves no output";
    EXPECT_EQ(Snap(path), before);
  }
}

}  // namespace
}  // namespace vt::rel
