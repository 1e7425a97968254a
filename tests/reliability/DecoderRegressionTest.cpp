// Every file in fuzz/regressions/ (crashers the fuzzer found, and hand-made
// hostile headers) through the decoder from memory and from a file, and
// through the converter program: each is decoded or refused cleanly, and a
// refusal leaves no output file.
#include <set>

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

TEST(DecoderRegressions, EveryFileDecodesOrIsRefused) {
  const auto files = RegressionFiles();
  ASSERT_FALSE(files.empty()) << "no files in " << VT_FUZZ_REGRESSIONS;
  vt::tga::Limits bounded;
  bounded.maxBytes = std::uint64_t(64) << 20;
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadBytes(path);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (const vt::tga::Limits& limits : {bounded, vt::tga::Limits{}}) {
      const vt::tga::Decoded m = vt::tga::decode(data, bytes.size(), limits);
      const vt::tga::Decoded f = vt::tga::decodeFile(path, limits);
      EXPECT_EQ(m.error, f.error) << m.message << " / " << f.message;
      if (m) {
        EXPECT_EQ(TouchAll(m.image), TouchAll(f.image));
      } else {
        EXPECT_FALSE(m.message.empty());
      }
    }
  }
}

TEST(DecoderRegressions, ConverterRefusesWithoutOutput) {
  VT_NEED_CONVERTER();
  using namespace vt::convert;
  const std::set<int> allowed = {kExitOk, kExitNotTga, kExitCorrupt, kExitTooLarge};
  TempDir dir;
  for (const auto& path : RegressionFiles()) {
    SCOPED_TRACE(path);
    const Snapshot before = Snap(path);
    const std::string out = dir / "out.jpg";
    std::string err;
    const int code = RunConverter(path, out, 85, &err);
    EXPECT_TRUE(allowed.count(code)) << "exit " << code << ": " << err;
    if (code == kExitOk) {
      EXPECT_TRUE(IsWholeJpeg(ReadBytes(out)));
      fs::remove(out);
    } else {
      EXPECT_NE(err.find(ExitCodeReason(code)), std::string::npos) << err;
    }
    EXPECT_TRUE(Entries(dir.Path()).empty());
    EXPECT_EQ(Snap(path), before);
  }
}

}  // namespace
}  // namespace vt::rel
