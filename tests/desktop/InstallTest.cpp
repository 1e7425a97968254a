// The install: what `cmake --install` lays out, and the installed program
// finding its own files from wherever the install tree is moved to.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "CommandLine.h"
#include "DesktopTestSupport.h"
#include "Paths.h"
#include "Samples.h"
#include "Settings.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

TEST(ApplicationFolderTest, InstalledDataFolderElseTheProgramsOwn) {
  const TempDir dir("vt-app-folder");
  fs::create_directories(dir / "usr/bin");
  fs::create_directories(dir / "usr/share/vantorel");
  fs::create_directories(dir / "build/shell");
  WriteBytes(dir / "usr/share/notafolder", "x");
  struct Case {
    std::string program, relative, expected;
  } cases[] = {
      {dir / "usr/bin", "../share/vantorel", dir / "usr/share/vantorel"},
      {dir / "usr/bin", "../share/vantorel/", dir / "usr/share/vantorel"},
      {dir / "build/shell", "../share/vantorel", dir / "build/shell"},  // the build tree
      {dir / "usr/bin", "../share/notafolder", dir / "usr/bin"},        // a file is no data folder
      {dir / "usr/bin", "", dir / "usr/bin"},
      {"/", "../share/vantorel-none", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " + " + c.relative);
    EXPECT_EQ(ApplicationFolderFor(c.program, c.relative), c.expected);
  }
}

// The paragraphs of a file in Debian's machine-readable copyright format:
// each a map from field name to its value (continuation lines kept).
std::vector<std::map<std::string, std::string>> CopyrightParagraphs(const std::string& text) {
  std::vector<std::map<std::string, std::string>> paragraphs(1);
  std::string field;
  for (const std::string& line : Lines(text)) {
    if (line.empty()) {
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      continue;
    }
    if (line[0] == ' ') {
      EXPECT_FALSE(field.empty()) << "a continuation line without a field: " << line;
      paragraphs.back()[field] += "\n" + line;
      continue;
    }
    const std::size_t colon = line.find(':');
    EXPECT_NE(colon, std::string::npos) << "not a field: " << line;
    if (colon == std::string::npos) continue;
    field = line.substr(0, colon);
    EXPECT_EQ(paragraphs.back().count(field), 0u) << "field given twice: " << field;
    paragraphs.back()[field] = line.substr(colon + 1);
  }
  if (paragraphs.back().empty()) paragraphs.pop_back();
  return paragraphs;
}

// The installed copyright file: the machine-readable header, a Files
// paragraph with copyright and licence for our code and for each library
// built into the programs, a text for every licence named, and the notices
// the source tree keeps, word for word.
void ExpectMachineReadableCopyright(const std::string& text) {
  const auto paragraphs = CopyrightParagraphs(text);
  ASSERT_GE(paragraphs.size(), 2u) << text;
  ASSERT_EQ(paragraphs[0].count("Format"), 1u) << text;
  EXPECT_EQ(paragraphs[0].at("Format"), " https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  std::set<std::string> standalone, needed;
  std::string filesText;
  for (std::size_t i = 1; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    ASSERT_EQ(p.count("License"), 1u) << "paragraph " << i << " has no License";
    const std::string& license = p.at("License");
    const std::size_t nl = license.find('\n');
    const std::string names = license.substr(1, nl == std::string::npos ? std::string::npos : nl - 1);
    if (!p.count("Files")) {
      EXPECT_EQ(p.size(), 1u) << "a licence paragraph holds only its licence: " << names;
      EXPECT_NE(nl, std::string::npos) << "no text for the licence " << names;
      EXPECT_TRUE(standalone.insert(names).second) << "two texts for " << names;
      continue;
    }
    EXPECT_EQ(p.count("Copyright"), 1u) << p.at("Files");
    filesText += p.at("Files") + p.at("Copyright") + (p.count("Comment") ? p.at("Comment") : "") + "\n";
    if (nl != std::string::npos) continue;  // the text is given here
    for (std::size_t start = 0; start < names.size();) {
      const std::size_t and_ = names.find(" and ", start);
      needed.insert(names.substr(start, and_ == std::string::npos ? std::string::npos : and_ - start));
      start = and_ == std::string::npos ? names.size() : and_ + 5;
    }
  }
  for (const std::string& name : needed) EXPECT_TRUE(standalone.count(name)) << "no text for the licence " << name;
  EXPECT_NE(paragraphs[1].at("Copyright").find("Vantorel developers"), std::string::npos);
  for (const char* library : {"CLI11", "nlohmann/json", "libjpeg-turbo", "libexif", "Independent JPEG Group"})
    EXPECT_NE(filesText.find(library), std::string::npos) << library;

  std::string notices;
  for (const std::string& line : Lines(ReadBytes(std::string(VT_SOURCE_DIR) + "/THIRD-PARTY-NOTICES")))
    if (line.empty() || line[0] != '#') notices += line + "\n";
  notices.erase(0, notices.find_first_not_of('\n'));
  EXPECT_NE(text.find(notices), std::string::npos) << "the installed notices differ from the source tree's";
}

// One install into a prefix, then moved: the program must not remember where
// it was built or first installed.
TEST(InstallTest, TheMovedInstallRunsAndFindsItsFiles) {
  const TempDir dir("vt-install");
  const ProgramResult install =
      RunProgram(VT_CMAKE_COMMAND, {"--install", VT_BUILD_DIR, "--prefix", dir / "first"}, {}, dir.Path(), 300);
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  fs::rename(dir / "first", dir / "moved");
  const std::string prefix = dir / "moved";
  const std::string bin = prefix + "/" + VT_INSTALL_BINDIR;
  const std::string data = prefix + "/" + VT_INSTALL_DATADIR;

  const std::string id = "app.vantorel.Vantorel";
  std::vector<std::string> expected = {
      bin + "/vantorel",
      bin + "/vantorel-convert",
      data + "/applications/" + id + ".desktop",
      data + "/metainfo/" + id + ".metainfo.xml",
      data + "/vantorel/HAND-M.CUR",
      data + "/vantorel/drag.ico",
      data + "/doc/vantorel/copyright",
      data + "/doc/vantorel/changelog.gz",
  };
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const std::string s = std::to_string(size);
    expected.push_back(data + "/icons/hicolor/" + s + "x" + s + "/apps/" + id + ".png");
  }
  if (VT_EXPECT_MAN_PAGES) {
    for (const char* page : {"vantorel.1.gz", "vantorel-convert.1.gz"})
      expected.push_back(prefix + "/" + VT_INSTALL_MANDIR + "/man1/" + page);
  }
  for (const std::string& file : expected) EXPECT_TRUE(fs::is_regular_file(file)) << file;

  // The desktop entry hands the file manager's selection to the program. It
  // offers itself for TGA files only: claiming folders would make it what
  // opening a folder starts wherever no preference says otherwise.
  const std::string entry = ReadBytes(data + "/applications/" + id + ".desktop");
  EXPECT_NE(entry.find("\nExec=vantorel %F\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=image/x-tga;\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("inode/"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos) << entry;

  ExpectMachineReadableCopyright(ReadBytes(data + "/doc/vantorel/copyright"));

  // The installed converter converts an installed sample.
  const std::string jpeg = dir / "moon.jpg";
  const ProgramResult convert = RunProgram(
      bin + "/vantorel-convert", {"-q", "85", "-out", "jpeg", "-o", jpeg, data + "/vantorel/Samples/moon.tga"}, {},
      dir.Path());
  ASSERT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(ReadBytes(jpeg).substr(0, 3), "\xFF\xD8\xFF");

  // The installed window's first start records the samples it found beside
  // it: the moved install's own, not the build tree's.
  fs::create_directories(dir / "home");
  auto env = WindowEnv(dir / "home");
  env[kPrintRowsVariable] = "1";
  const ProgramResult app = RunProgram(bin + "/vantorel", {data + "/vantorel/Samples"}, env, dir.Path());
  ASSERT_EQ(app.exitCode, 0) << app.err;
  std::set<std::string> samples;
  for (const auto& e : fs::directory_iterator(data + "/vantorel/Samples")) samples.insert(e.path().string());
  ASSERT_EQ(samples.size(), 4u);
  const std::vector<std::string> rows = Lines(app.out);
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), samples);

  const ScopedEnv config("XDG_CONFIG_HOME", dir / "home/.config");
  SettingsStore settings(SettingsStore::DefaultFilePath());
  const std::string record = UnscrambleText(settings.ReadSetting("Snapshot", ""), kSnapshotKey);
  std::set<std::string> recorded;
  for (std::size_t start = 0; start < record.size();) {
    const std::size_t bar = record.find('|', start);
    recorded.insert(record.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    start = bar == std::string::npos ? record.size() : bar + 1;
  }
  EXPECT_EQ(recorded, samples);
}

}  // namespace
}  // namespace vt::test
