// The settings store under damage: a file truncated at every byte, its
// folder read-only or full (garbage and a folder in the file's place are
// covered with the store's own tests, and with the real window in
// WindowSettingsFaultTest). Reading reports damage as an AppError; writing
// either succeeds or leaves the file on disk exactly as it was, so a good
// file is never replaced by a bad one, and no temporary file is left.
#include "AppError.h"
#include "ReliabilitySupport.h"
#include "Settings.h"

namespace vt::rel {
namespace {

const std::string kGood =
    "; written by hand\n"
    "[Other program]\n"
    "Colour=blue\n"
    "\n"
    "[Vantorel]\n"
    "Option1=True\n"
    "Option2=False\n"
    "Text1=/home/ann/My \"JPEGs\" \\x20\n"
    "Slider1=85\n"
    "LastFolder=/home/ann/Pictures/été\n";

const char* const kKeys[] = {"Option1", "Option2", "Text1", "Slider1", "LastFolder", "Extension"};

// Writes one key and checks the one promise that always holds: afterwards
// the file is either exactly what it was, or what it was with that one
// setting changed, and the folder holds nothing else.
void WriteAndCheck(SettingsStore& store, const std::string& folder, const std::string& fileName) {
  const Snapshot before = Snap(store.FilePath());
  bool wrote = false;
  try {
    store.WriteSetting("Slider1", "42");
    wrote = true;
  } catch (const AppError& e) {
    EXPECT_FALSE(e.Description().empty());
  }
  const Snapshot after = Snap(store.FilePath());
  if (!wrote) {
    EXPECT_EQ(after, before) << "a failed write changed the file";
  } else {
    EXPECT_EQ(store.ReadSetting("Slider1", ""), "42");
  }
  EXPECT_EQ(Entries(folder), std::vector<std::string>{fileName}) << "a temporary file was left";
}

class SettingsFault : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(folder); }
  TempDir dir;
  const std::string folder = dir / "Marlowind";
  const std::string file = folder + "/Marlowind.ini";
};

TEST_F(SettingsFault, TruncatedAtEveryByteNeverLosesTheRest) {
  for (std::size_t cut = 0; cut <= kGood.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string part = kGood.substr(0, cut);
    WriteBytes(file, part);
    SettingsStore store(file);
    bool readable = true;
    for (const char* key : kKeys) {
      try {
        store.Get(key);
      } catch (const AppError&) {
        readable = false;
      }
    }
    WriteAndCheck(store, folder, "Marlowind.ini");
    const std::string now = ReadBytes(file);
    if (!readable) {
      EXPECT_EQ(now, part);
      continue;
    }
    // Every line of the damaged file except the one setting we wrote is still
    // there, byte for byte.
    std::size_t from = 0;
    while (from < part.size()) {
      std::size_t end = part.find('\n', from);
      if (end == std::string::npos) end = part.size();
      const std::string line = part.substr(from, end - from);
      if (line.rfind("Slider1=", 0) != 0 && !line.empty())
        EXPECT_NE(now.find(line), std::string::npos) << "lost line: " << line;
      from = end + 1;
    }
  }
}

TEST_F(SettingsFault, ReadOnlyFolderKeepsTheGoodFile) {
  VT_NEED_PRIVATE_MOUNTS();
  WriteBytes(file, kGood);
  std::string why;
  auto ro = ScopedMount::ReadOnly(folder, &why);
  if (!ro) GTEST_SKIP() << why;
  SettingsStore store(file);
  EXPECT_EQ(store.ReadSetting("Slider1", ""), "85");
  try {
    store.WriteSetting("Slider1", "42");
    ADD_FAILURE() << "a write to a read-only file system succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kPermissionDenied) << e.Description();
  }
  EXPECT_EQ(ReadBytes(file), kGood);
}

TEST_F(SettingsFault, FullDiskKeepsTheGoodFile) {
  VT_NEED_PRIVATE_MOUNTS();
  std::string why;
  auto full = ScopedMount::Tmpfs(folder, 16, "", &why);
  if (!full) GTEST_SKIP() << why;
  WriteBytes(file, kGood);
  // Fill the rest of the file system.
  {
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler; ++i) filler << block;
  }
  SettingsStore store(file);
  const std::string longValue(8192, 'v');  // needs room the disk does not have
  EXPECT_THROW(store.WriteSetting("LastFolder", longValue), AppError);
  EXPECT_EQ(ReadBytes(file), kGood);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"Marlowind.ini", "filler"}));
}

}  // namespace
}  // namespace vt::rel
