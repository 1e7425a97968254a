#include <turbojpeg.h>

#include <thread>

#include "AppError.h"
#include "Converter.h"
#include "Main.h"
#include "TestSupport.h"

namespace vt {
namespace {

using test::TempDir;

#ifdef VT_CONVERTER_FILE

// An uncompressed 24-bit TGA, bottom-left origin, one colour left and another
// right, so a mirrored or swapped decode shows.
std::vector<unsigned char> TinyTga(int width, int height) {
  std::vector<unsigned char> t(18, 0);
  t[2] = 2;  // true colour, uncompressed
  t[12] = width & 0xff;
  t[13] = width >> 8;
  t[14] = height & 0xff;
  t[15] = height >> 8;
  t[16] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool left = x < width / 2;
      // B, G, R
      t.push_back(left ? 40 : 200);
      t.push_back(left ? 160 : 40);
      t.push_back(left ? 220 : 30);
    }
  return t;
}

TEST(EmbeddedConverter, PayloadIsTheBuiltConverter) {
  ASSERT_TRUE(HasEmbeddedConverter());
  const std::vector<unsigned char> payload = ConverterPayload();
  const std::string built = test::ReadBytes(VT_CONVERTER_FILE);
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(std::string(payload.begin(), payload.end()), built);
  EXPECT_EQ(ConverterPayload(), payload);  // read whole again, the same
}

// The whole way a run takes: place the copy (a program planted at the old
// shared name is never run), start it from its place with the command line of
// one row, wait, get a JPEG.
TEST(EmbeddedConverter, PlacedCopyConvertsARealTga) {
  TempDir temp;
  TempDir work;
  test::ScopedEnv tempVar("TEMP", temp.Path());

  const std::string shared = temp / ("vantorel-" + std::to_string(::geteuid()));
  ::mkdir(shared.c_str(), 0700);
  test::WriteText(shared + "/vantorel-convert",
                  "#!/bin/sh\necho planted > \"" + work.Path() + "/planted\"\n", 0755);

  ConverterCopy copy = ConverterCopy::Place(ConverterPayload());
  const std::string path = copy.Path();
  EXPECT_NE(path, shared + "/vantorel-convert");

  const int width = 16, height = 8;
  const std::string input = work / "in put \"x\".tga";
  WriteBytesToFile(TinyTga(width, height), input);
  const std::string output = work / "in put \"x\".jpg";

  test::RecordingBar bar;
  test::CountingPump pump;
  const Command command = ConverterCommand(path, 85, output, input);
  int rc = RunProcessAndWait(command, 0, &bar, "Processing: in put \"x\".tga", 100, 1, pump,
                             [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(FileExists(work / "planted"));

  const std::string jpeg = test::ReadBytes(output);
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[jpeg.size() - 2]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[jpeg.size() - 1]), 0xD9);

  tjhandle tj = tjInitDecompress();
  ASSERT_NE(tj, nullptr);
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.data()));
  ASSERT_EQ(tjDecompressHeader3(tj, data, jpeg.size(), &w, &h, &subsamp, &colorspace), 0)
      << tjGetErrorStr2(tj);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  ASSERT_EQ(tjDecompress2(tj, data, jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  auto near = [](int a, int b) { return std::abs(a - b) <= 12; };
  const unsigned char* left = &rgb[(3 * w + 1) * 3];
  const unsigned char* right = &rgb[(3 * w + w - 2) * 3];
  EXPECT_TRUE(near(left[0], 220) && near(left[1], 160) && near(left[2], 40))
      << int(left[0]) << "," << int(left[1]) << "," << int(left[2]);
  EXPECT_TRUE(near(right[0], 30) && near(right[1], 40) && near(right[2], 200))
      << int(right[0]) << "," << int(right[1]) << "," << int(right[2]);

  // The run's end removes the copy and its folder.
  copy.Remove();
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FolderExists(GetFolderFromPath(path)));
}

#else

TEST(EmbeddedConverter, BuildWithoutTheConverterSaysSo) {
  EXPECT_FALSE(HasEmbeddedConverter());
  try {
    ConverterPayload();
    ADD_FAILURE() << "a payload without a converter";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kFileNotFound);
  }
}

#endif

}  // namespace
}  // namespace vt
