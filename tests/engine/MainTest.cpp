/*
 * Tests the engine's file helpers against real files in temporary folders: splitting and cleaning
 * paths under Windows and POSIX rules, probing files and folders, writing and removing files, and
 * finding a row in a list. Each path test runs one table of cases through a helper under the style
 * the case names. Write and remove tests pass a CountingPump to see the window being served during
 * slow work. The list test's VectorRows records which rows were read, so both the result and the
 * scan can be checked.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "AppError.h"
#include "Main.h"
#include "TestSupport.h"

namespace vt {

namespace {

using test::TempDir;

// One row of a path table, shared by the tests that take a PathStyle; an empty expected string is
// a real result here.
struct PathCase {
  PathStyle style;
  std::string input;
  std::string expected;
};

// Puts the style on each failure message, since the same input can be right under one style and
// wrong under the other.
std::string Show(PathStyle s) { return s == PathStyle::Windows ? "windows " : "posix "; }

// Only the style's own separator splits a path: under Windows rules "/home/u/a.tga" has no folder
// part and comes back whole.
TEST(PathHelpers, FileNameFromPath) {
  const std::vector<PathCase> cases = {
      {PathStyle::Windows, R"(C:\in\a.tga)", "a.tga"},
      {PathStyle::Windows, "a.tga", "a.tga"},
      {PathStyle::Windows, R"(C:\in\)", ""},
      {PathStyle::Windows, "", ""},
      {PathStyle::Windows, R"(\\server\share\a.tga)", "a.tga"},
      {PathStyle::Windows, "/home/u/a.tga", "/home/u/a.tga"},  // "/" means nothing there
      {PathStyle::Posix, "/home/u/a.tga", "a.tga"},
      {PathStyle::Posix, "a.tga", "a.tga"},
      {PathStyle::Posix, "/home/u/", ""},
      {PathStyle::Posix, "", ""},
      {PathStyle::Posix, R"(/in/C:\x.tga)", R"(C:\x.tga)"},  // "\" is a name character here
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetFileNameFromPath(c.input, c.style), c.expected) << Show(c.style) << c.input;
}

// The folder keeps its trailing separator, so folder plus file name gives the path back; no
// separator gives "".
TEST(PathHelpers, FolderFromPathKeepsTheSeparator) {
  const std::vector<PathCase> cases = {
      {PathStyle::Windows, R"(C:\in\a.tga)", R"(C:\in\)"},
      {PathStyle::Windows, "a.tga", ""},
      {PathStyle::Windows, R"(\\server\share\a.tga)", R"(\\server\share\)"},
      {PathStyle::Windows, "", ""},
      {PathStyle::Posix, "/home/u/a.tga", "/home/u/"},
      {PathStyle::Posix, "a.tga", ""},
      {PathStyle::Posix, "/a.tga", "/"},
      {PathStyle::Posix, R"(C:\in\a.tga)", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetFolderFromPath(c.input, c.style), c.expected) << Show(c.style) << c.input;
}

// The cut is at the last dot anywhere in the text, slashes included, so "dir.d/name" gives "dir".
// A dot at the start is kept (".tga"), but "..tga" loses the dot at index 1 and leaves ".".
TEST(PathHelpers, RemoveExtensionDropsOnlyTheLastOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.final", "photo"}, {"photo", "photo"},     {".tga", ".tga"},
      {"", ""},                 {"a.b.tga", "a.b"},     {"name.", "name"},
      {"A.TGA", "A"},           {"..tga", "."},         {"x.", "x"},
      {".tga.jpg", ".tga"},     {"dir.d/name", "dir"},  // a whole path is not its business
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RemoveExtension(in), out) << in;
}

// Inside a path, separators collapse in pairs: three give two, four give two, five give three. A
// leading run becomes exactly two backslashes under Windows rules (even a lone "\") but one slash
// under POSIX rules. The other style's separator is never touched.
TEST(PathHelpers, FixDoubleBackslashes) {
  const std::vector<PathCase> cases = {
      {PathStyle::Windows, R"(C:\out\\a.jpg)", R"(C:\out\a.jpg)"},
      {PathStyle::Windows, R"(C:\a\\\b)", R"(C:\a\\b)"},
      {PathStyle::Windows, R"(C:\a\\\\b)", R"(C:\a\\b)"},
      {PathStyle::Windows, R"(C:\a\\\\\b)", R"(C:\a\\\b)"},
      {PathStyle::Windows, R"(\\server\share\\a.jpg)", R"(\\server\share\a.jpg)"},
      {PathStyle::Windows, R"(\\\server\x)", R"(\\server\x)"},
      {PathStyle::Windows, R"(\temp\x)", R"(\\temp\x)"},
      {PathStyle::Windows, "\\", "\\\\"},
      {PathStyle::Windows, "\\\\\\\\", "\\\\"},
      {PathStyle::Windows, "", ""},
      {PathStyle::Windows, R"(D:\out\\a.jpg)", R"(D:\out\a.jpg)"},
      {PathStyle::Windows, "a//b", "a//b"},
      {PathStyle::Posix, "/out//a.jpg", "/out/a.jpg"},
      {PathStyle::Posix, "/a///b", "/a//b"},
      {PathStyle::Posix, "/a////b", "/a//b"},
      {PathStyle::Posix, "//server/share//a.jpg", "/server/share/a.jpg"},
      {PathStyle::Posix, "///x", "/x"},
      {PathStyle::Posix, "/", "/"},
      {PathStyle::Posix, "////", "/"},
      {PathStyle::Posix, "out//a.jpg", "out/a.jpg"},
      {PathStyle::Posix, "", ""},
      {PathStyle::Posix, R"(/a\\b)", R"(/a\\b)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FixDoubleBackslashes(c.input, c.style), c.expected) << Show(c.style) << c.input;
}

// The folder and extension helpers keep their position in 16 bits.
TEST(PathHelpers, PositionsBeyond32767Overflow) {
  // The call must throw AppError with the overflow number and text; a normal return counts as a
  // failure.
  auto expectOverflow = [](auto fn, const std::string& text) {
    try {
      fn(text);
      ADD_FAILURE() << "no overflow for length " << text.size();
    } catch (const AppError& e) {
      EXPECT_EQ(e.Number(), err::kOverflow);
      EXPECT_EQ(e.Description(), "Overflow");
    }
  };
  for (PathStyle style : {PathStyle::Windows, PathStyle::Posix}) {
    const char sep = style == PathStyle::Windows ? '\\' : '/';
    auto folder = [style](const std::string& p) { return GetFolderFromPath(p, style); };
    // The separator sits at index 32766, so the folder is 32767 characters and fits 16 bits. One x
    // more puts it at index 32767 and overflows.
    std::string at32767 = std::string(32766, 'x') + sep + "a.tga";
    EXPECT_EQ(GetFolderFromPath(at32767, style), at32767.substr(0, 32767));
    std::string at32768 = std::string(32767, 'x') + sep + "a.tga";
    expectOverflow(folder, at32768);
    // Only the last separator's position counts, and the file name has none.
    EXPECT_EQ(GetFileNameFromPath(at32768 + sep + "b.tga", style), "b.tga");
    // A separator near the start sets the position; the 40000 characters after it have none.
    EXPECT_EQ(GetFolderFromPath(std::string(1, sep) + std::string(40000, 'x'), style),
              std::string(1, sep));
  }
  // The dot at index 32766 still fits; at index 32767 it overflows. With no dot there is no
  // position to hold.
  EXPECT_EQ(RemoveExtension(std::string(32766, 'n') + ".tga"), std::string(32766, 'n'));
  expectOverflow(RemoveExtension, std::string(32767, 'n') + ".tga");
  EXPECT_EQ(RemoveExtension(std::string(40000, 'n')), std::string(40000, 'n'));  // no dot
}

// FileExists is true for folders too, while a dangling link, an empty path, a path through a file
// or an overlong name are all false without throwing.
TEST(FileProbes, ExistsAnswersWithoutFailing) {
  TempDir dir;
  const std::string file = dir / "a.tga";
  test::WriteText(file, "x");
  ::mkdir((dir / "sub").c_str(), 0755);
  ::symlink((dir / "gone").c_str(), (dir / "dangling").c_str());

  struct Probe {
    std::string path;
    bool file, folder;
  };
  const std::vector<Probe> probes = {
      {file, true, false},
      {dir / "sub", true, true},  // a folder has a modification time too
      {dir / "sub/", true, true},
      {dir / "missing.tga", false, false},
      {"", false, false},
      {file + "/x", false, false},  // a file is no folder on the way
      {dir / "dangling", false, false},
      {std::string(5000, 'a'), false, false},
  };
  for (const auto& p : probes) {
    EXPECT_EQ(FileExists(p.path), p.file) << p.path;
    EXPECT_EQ(FolderExists(p.path), p.folder) << p.path;
  }
}

// Whether a file can be made in a folder: tried for real, and nothing of the
// try is left behind; a file already there under any name is never touched.
TEST(FileProbes, FileCreationIsTriedAndLeavesNothing) {
  // FileCreationError gives 0 when a file can be made and an errno code otherwise.
  TempDir dir;
  ::mkdir((dir / "open").c_str(), 0755);
  test::WriteText(dir / "open/keep.tga", "x");
  test::WriteText(dir / "plain", "x");
  const struct {
    std::string folder;
    int error;
  } cases[] = {
      {dir / "open", 0},
      {dir / "open/", 0},
      {dir / "missing", ENOENT},
      {dir / "plain", ENOTDIR},
      {dir / "plain/under", ENOTDIR},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileCreationError(c.folder), c.error) << c.folder;
  }
  EXPECT_EQ(test::ReadBytes(dir / "open/keep.tga"), "x");
  // The folder's listing after the tries must hold only keep.tga, so no trial file was left
  // behind.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "open"))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.tga"});
  // Read-only for this user: root passes permission checks, so only others see it.
  if (::geteuid() != 0) {
    ::mkdir((dir / "closed").c_str(), 0555);
    EXPECT_EQ(FileCreationError(dir / "closed"), EACCES);
  }
}

// A second write to an existing path keeps the first bytes, and an empty byte list still makes an
// empty file.
TEST(WriteBytes, WritesRawBytesOnceAndNeverOverwrites) {
  TempDir dir;
  test::CountingPump pump;
  const std::vector<unsigned char> bytes = {0, 1, 2, 0xff, '\n', '\r', 0};
  const std::string path = dir / "copy.bin";
  WriteBytesToFile(bytes, path, &pump);
  EXPECT_GT(pump.count, 0);  // the window is served while it writes
  EXPECT_EQ(test::ReadBytes(path), std::string(bytes.begin(), bytes.end()));

  const std::vector<unsigned char> other = {'n', 'e', 'w'};
  WriteBytesToFile(other, path, &pump);
  EXPECT_EQ(test::ReadBytes(path), std::string(bytes.begin(), bytes.end()));

  WriteBytesToFile({}, dir / "empty.bin");
  EXPECT_TRUE(FileExists(dir / "empty.bin"));
  EXPECT_EQ(test::ReadBytes(dir / "empty.bin"), "");
}

// A missing folder fails with the path-not-found number; a file in place of the folder fails too.
TEST(WriteBytes, FailuresReachTheCallerAndLeaveNoFile) {
  TempDir dir;
  test::WriteText(dir / "plain", "x");
  try {
    WriteBytesToFile({1}, dir / "missing/copy.bin");
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kPathNotFound);
  }
  EXPECT_THROW(WriteBytesToFile({1}, dir / "plain/copy.bin"), AppError);

  // A write that stops half-way (here: the file size limit) must not leave a
  // truncated file that a later "exists, keep it" would trust.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // With SIGXFSZ ignored, going past the 4096-byte limit makes the write fail instead of ending
  // the test process.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    WriteBytesToFile(std::vector<unsigned char>(100000, 7), dir / "big.bin");
  } catch (const AppError&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(threw);
  EXPECT_FALSE(FileExists(dir / "big.bin"));
}

// RemoveFile removes read-only files and ignores a missing file, an empty path and a folder.
// ForceDeleteFile reports each of those three as file-not-found.
TEST(RemoveFiles, RemoveNeverFailsForceReports) {
  TempDir dir;
  test::CountingPump pump;
  const std::string readOnly = dir / "ro.bin";
  test::WriteText(readOnly, "x", 0444);
  RemoveFile(readOnly, &pump);
  EXPECT_GT(pump.count, 0);  // the window is served while it removes
  EXPECT_FALSE(FileExists(readOnly));

  RemoveFile(dir / "missing.bin", &pump);  // quietly
  RemoveFile("", &pump);
  ::mkdir((dir / "sub").c_str(), 0755);
  RemoveFile(dir / "sub", &pump);
  EXPECT_TRUE(FolderExists(dir / "sub"));

  test::WriteText(dir / "ro2.bin", "x", 0400);
  ForceDeleteFile(dir / "ro2.bin");
  EXPECT_FALSE(FileExists(dir / "ro2.bin"));
  for (const std::string& bad : {dir / "missing.bin", dir / "sub", std::string()}) {
    try {
      ForceDeleteFile(bad);
      ADD_FAILURE() << "no failure for " << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.Number(), err::kFileNotFound) << bad;
    }
  }
  // Names are taken literally: no wildcard ever widens a deletion.
  test::WriteText(dir / "keep.tga", "x");
  RemoveFile(dir / "*.tga");
  EXPECT_THROW(ForceDeleteFile(dir / "*.tga"), AppError);
  EXPECT_TRUE(FileExists(dir / "keep.tga"));
}

// The match is exact and case-sensitive. Rows are read from 1 to Count, every row even after a
// match is found, and an empty list reads none.
TEST(ListViewHasItem, ExactMatchScanningEveryRow) {
  test::VectorRows rows({"/in/a.tga", "/in/A.tga", "/in/b.tga"});
  EXPECT_TRUE(ListViewHasItem(rows, "/in/a.tga"));
  EXPECT_EQ(rows.reads, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ListViewHasItem(rows, "/in/A.tga"));
  EXPECT_FALSE(ListViewHasItem(rows, "/in/B.tga"));
  EXPECT_FALSE(ListViewHasItem(rows, "/in/a.tga "));
  EXPECT_FALSE(ListViewHasItem(rows, ""));
  test::VectorRows empty({});
  EXPECT_FALSE(ListViewHasItem(empty, ""));
  EXPECT_TRUE(empty.reads.empty());
}

// Count says two rows but only one exists, so reading row 2 fails, and that subscript-out-of-range
// error reaches the caller.
TEST(ListViewHasItem, RowFailuresReachTheCaller) {
  // A list whose count runs ahead of its rows.
  class ShortRows : public test::VectorRows {
   public:
    using VectorRows::VectorRows;
    int Count() const override { return VectorRows::Count() + 1; }
  } rows({"/in/a.tga"});
  try {
    ListViewHasItem(rows, "/in/a.tga");
    ADD_FAILURE() << "no failure";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kSubscriptOutOfRange);
  }
}

}  // namespace
}  // namespace vt
