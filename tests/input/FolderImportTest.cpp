// The folder import and the scan behind it, on real trees in a temp folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "AddFolder.h"
#include "DirSearch.h"
#include "InputTestSupport.h"
#include "NaturalOrder.h"
#include "support/ReadDenied.h"

namespace vt::test {
namespace {

std::multiset<std::string> AsSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

class FolderImport : public Sandbox {
 protected:
  // One import through the prompt and the folder dialog.
  void Import(const std::string& answer, const std::string& folder) {
    dialogs.inputs.push_back(answer);
    dialogs.folders.push_back(folder);
    ImportFolder(*ctx);
  }
  std::string top() const { return root + "/top"; }
};

TEST_F(FolderImport, ListsLevelByLevelGroupedByParent) {
  File("top/a.tga");
  File("top/s1/b.tga");
  File("top/s1/x1/c.tga");
  File("top/s1/x2/d.tga");
  File("top/s2/e.tga");
  File("top/s2/y1/f.tga");
  File("top/s2/y1/deep/g.tga");

  AddFilesFromFolderTree(top(), "*.tga", *ctx);

  const auto r = rows.Texts();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], top() + "/a.tga");
  auto at = [&](const std::string& rel) {
    return std::find(r.begin(), r.end(), top() + "/" + rel) - r.begin();
  };
  // Level 1 before level 2 before level 3.
  EXPECT_LT(std::max(at("s1/b.tga"), at("s2/e.tga")),
            std::min({at("s1/x1/c.tga"), at("s1/x2/d.tga"), at("s2/y1/f.tga")}));
  EXPECT_EQ(at("s2/y1/deep/g.tga"), 6);
  // Level 2 is grouped by parent, in the order the parents were listed.
  const bool s1First = at("s1/b.tga") < at("s2/e.tga");
  const auto s1Last = std::max(at("s1/x1/c.tga"), at("s1/x2/d.tga"));
  const auto s1FirstRow = std::min(at("s1/x1/c.tga"), at("s1/x2/d.tga"));
  if (s1First)
    EXPECT_LT(s1Last, at("s2/y1/f.tga"));
  else
    EXPECT_GT(s1FirstRow, at("s2/y1/f.tga"));
  EXPECT_TRUE(dialogs.reports.empty());
}

struct PatternCase {
  std::string answer;
  std::vector<std::string> expected;
  std::string stored;  // what the next prompt shows
};

TEST_F(FolderImport, ExtensionAnswerBecomesCaseInsensitivePattern) {
  for (const char* name : {"a.tga", "b.TGA", "c.Tga", "noext", "d.txt", "e.tga.bak", "f.tgax"})
    File(std::string("top/") + name);
  const std::vector<std::string> tgas = {"a.tga", "b.TGA", "c.Tga"};
  const std::vector<std::string> all = {"a.tga", "b.TGA", "c.Tga", "noext", "d.txt", "e.tga.bak", "f.tgax"};
  const std::vector<PatternCase> cases = {
      {"tga", tgas, "tga"},
      {"TGA", tgas, "TGA"},
      {"*", all, "*"},
      {"*.*", all, "*"},
      // The ways people write an extension all mean the extension itself.
      {".tga", tgas, "tga"},
      {"*.tga", tgas, "tga"},
      {" TGA ", tgas, "TGA"},
      {" tga", tgas, "tga"},
      {"\t*.Tga\n", tgas, "Tga"},
      {"txt", {"d.txt"}, "txt"},
      {".tga.bak", {"e.tga.bak"}, "tga.bak"},
      {"t?a", tgas, "t?a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("answer \"" + c.answer + "\"");
    rows.Clear();
    Import(c.answer, top());
    std::vector<std::string> want;
    for (const auto& n : c.expected) want.push_back(top() + "/" + n);
    EXPECT_EQ(AsSet(rows.Texts()), AsSet(want));
    EXPECT_EQ(settings->Get("Extension"), c.stored);
  }
  EXPECT_EQ(dialogs.prompts.front(),
            "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for "
            "all doc files, etc.)");
  EXPECT_EQ(dialogs.pickPrompts.front(), "Please select folder:");
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(FolderImport, AnswerOfOnlyBlanksOrADotIsNoAnswer) {
  File("top/a.tga");
  settings->WriteSetting("Extension", "png");
  for (const char* answer : {"   ", ".", "*.", "\t"}) {
    SCOPED_TRACE(std::string("answer \"") + answer + "\"");
    dialogs.inputs.push_back(answer);
    ImportFolder(*ctx);
    EXPECT_EQ(settings->Get("Extension"), "png") << "nothing saved";
    EXPECT_TRUE(dialogs.pickPrompts.empty()) << "no folder dialog";
    EXPECT_TRUE(rows.Texts().empty());
  }
}

TEST_F(FolderImport, RemembersAnswerAndFolderAndImportsTwice) {
  File("top/a.tga");
  File("top/sub/b.tga");
  Import("TGA", top());
  Import("tga", top());
  EXPECT_EQ(dialogs.presets, (std::vector<std::string>{"tga", "TGA"}));
  ASSERT_EQ(dialogs.pickStarts.size(), 2u);
  EXPECT_EQ(dialogs.pickStarts[0], "");
  EXPECT_EQ(dialogs.pickStarts[1], top());
  EXPECT_EQ(settings->Get("LastFolder"), top());
  EXPECT_EQ(rows.Texts().size(), 4u);
  EXPECT_EQ(AsSet(rows.Texts()), AsSet({top() + "/a.tga", top() + "/a.tga", top() + "/sub/b.tga",
                                     top() + "/sub/b.tga"}));
}

TEST_F(FolderImport, CancelsLeaveListAndPointerAlone) {
  File("top/a.tga");
  // Cancel (or OK on an empty field) at the prompt: nothing saved, no dialog.
  dialogs.inputs.push_back("");
  ImportFolder(*ctx);
  EXPECT_FALSE(settings->Get("Extension").has_value());
  EXPECT_TRUE(dialogs.pickPrompts.empty());
  // Answer given, folder dialog cancelled: only the answer is kept.
  settings->WriteSetting("LastFolder", "/somewhere");
  Import("png", "");
  EXPECT_EQ(settings->Get("Extension"), "png");
  EXPECT_EQ(settings->Get("LastFolder"), "/somewhere");
  EXPECT_TRUE(rows.Texts().empty());
  EXPECT_TRUE(window.shapes.empty());
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(FolderImport, HourglassWhileScanningAndWindowKeepsPumping) {
  File("top/a.tga");
  File("top/s1/b.tga");
  File("top/s2/c.tga");
  std::vector<int> seen;
  window.onEvents = [&] { seen.push_back(window.PointerShape()); };
  Import("tga", top());
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == kPointerHourglass; }));
  EXPECT_EQ(window.shapes, (std::vector<int>{kPointerHourglass, kPointerDefault}));
  EXPECT_EQ(rows.Texts().size(), 3u);
}

TEST_F(FolderImport, SkipsTildeHiddenAndUnusableEntries) {
  File("top/ok.tga");
  File("top/~lock.tga");
  File("top/.hidden.tga");                       // hidden + archive: 34, left out
  chmod(File("top/.readonly.tga").c_str(), 0444);  // 35: taken
  symlink("ok.tga", (top() + "/.link.tga").c_str());  // carries the reparse bit: taken
  symlink("missing.tga", (top() + "/dangling.tga").c_str());
  ASSERT_EQ(mkfifo((top() + "/pipe.tga").c_str(), 0600), 0);
  File("top/.cache/in-dot-folder.tga");
  File("top/.cache/deeper/also.tga");
  File("top/vis/w.tga");
  File("top/vis/.inner/z.tga");

  AddFilesFromFolderTree(top(), "*.tga", *ctx);

  EXPECT_EQ(AsSet(rows.Texts()),
            AsSet({top() + "/ok.tga", top() + "/.readonly.tga", top() + "/.link.tga",
                   top() + "/vis/w.tga"}));
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(FolderImport, TakesEveryNameTheFileSystemHolds) {
  // A name is any bytes but "/" and NUL; each row carries them unchanged.
  const std::vector<std::string> files = {
      "top/bad\xff.tga",                      // not UTF-8
      "top/what?.tga",
      "top/new\nline.tga",
      "top/esc\x1b[31m.tga",
      "top/\xc3\xa9t\xc3\xa9/accented.tga",     // UTF-8 "été"
      "top/\xe9t\xe9/latin1.tga",               // the same in Latin-1: not UTF-8
      "top/ctl\x01name/control.tga",
      "top/what?/question.tga",
      "top/tab\there/t.tga",
      "top/c1\xc2\x80/c1.tga",                  // U+0080
      "top/\xe9t\xe9/deeper\xff/d.tga",
  };
  for (const auto& f : files) File(f);

  AddFilesFromFolderTree(top(), "*.tga", *ctx);

  std::vector<std::string> want;
  for (const auto& f : files) want.push_back(root + "/" + f);
  EXPECT_EQ(AsSet(rows.Texts()), AsSet(want));
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(FolderImport, ChosenDotFolderGivesItsOwnFilesOnly) {
  File("top/.dots/mine.tga");
  File("top/.dots/.secret.tga");
  File("top/.dots/below/not-me.tga");
  AddFilesFromFolderTree(top() + "/.dots", "*.*", *ctx);
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{top() + "/.dots/mine.tga"}));
}

TEST_F(FolderImport, UnreadableFolderIsLeftOutSilently) {
  File("top/a.tga");
  File("top/locked/b.tga");
  File("top/locked/inner/c.tga");
  File("top/open/d.tga");
  ASSERT_EQ(chmod((top() + "/locked").c_str(), 0), 0);
  ReadDenied denied;
  if (!ReadDenied::Denies(top() + "/locked")) GTEST_SKIP() << "this process reads a folder of mode 0";
  AddFilesFromFolderTree(top(), "*.tga", *ctx);
  EXPECT_EQ(AsSet(rows.Texts()), AsSet({top() + "/a.tga", top() + "/open/d.tga"}));
  EXPECT_TRUE(dialogs.reports.empty());
  EXPECT_TRUE(dialogs.messages.empty());
}

// The walk itself names each folder it could not read, with the reason, and
// still takes everything else; the import above keeps quiet about them.
TEST_F(FolderImport, WalkNamesEachFolderItCannotRead) {
  File("top/a.tga");
  File("top/gone/g.tga");
  File("top/locked/b.tga");
  File("top/locked/inner/c.tga");
  File("top/open/d.tga");
  ASSERT_EQ(chmod((top() + "/locked").c_str(), 0), 0);
  ReadDenied denied;
  const bool lockedHolds = ReadDenied::Denies(top() + "/locked");

  std::vector<std::pair<std::string, int>> unreadable;
  std::vector<std::string> taken;
  FolderWalkHooks hooks;
  hooks.unreadable = [&](const std::string& folder, int errnum) { unreadable.emplace_back(folder, errnum); };
  // The second pump comes after the top folder was read, before its first
  // subfolder ("gone") is taken: that folder vanishes before its turn.
  int pumps = 0;
  hooks.yield = [&] {
    if (++pumps == 2) fs::remove_all(top() + "/gone");
  };
  WalkFolderTree(top(), "*.tga", hooks, [&](const std::string& p) { taken.push_back(p); });

  std::vector<std::pair<std::string, int>> want = {{top() + "/gone", ENOENT}};
  if (lockedHolds) want.emplace_back(top() + "/locked", EACCES);
  EXPECT_EQ(unreadable, want);
  std::vector<std::string> files = {top() + "/a.tga", top() + "/open/d.tga"};
  if (!lockedHolds) files = {top() + "/a.tga", top() + "/locked/b.tga", top() + "/open/d.tga",
                             top() + "/locked/inner/c.tga"};
  EXPECT_EQ(taken, files);

  // A folder to walk that cannot be read at all is named too.
  if (lockedHolds) {
    unreadable.clear();
    taken.clear();
    hooks.yield = nullptr;
    WalkFolderTree(top() + "/locked", "*.tga", hooks, [&](const std::string& p) { taken.push_back(p); });
    EXPECT_EQ(unreadable, (std::vector<std::pair<std::string, int>>{{top() + "/locked", EACCES}}));
    EXPECT_TRUE(taken.empty());
  }
}

// Links to folders found in the tree are walked only when asked; the folder
// the walk starts at is walked even when it is a link, links to files are
// files either way, and a loop is walked once.
TEST_F(FolderImport, WalkFollowsLinkedFoldersOnlyWhenAsked) {
  File("top/a.tga");
  File("top/real/r.tga");
  File("outside/o.tga");
  File("outside/deeper/p.tga");
  ASSERT_EQ(symlink("../outside", (top() + "/ext").c_str()), 0);
  ASSERT_EQ(symlink("..", (top() + "/real/up").c_str()), 0);
  ASSERT_EQ(symlink("real/r.tga", (top() + "/flink.tga").c_str()), 0);
  ASSERT_EQ(symlink("top", (root + "/toplink").c_str()), 0);
  const std::string start = root + "/toplink";
  struct Case {
    bool follow;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {false, {start + "/a.tga", start + "/flink.tga", start + "/real/r.tga"}},
      {true, {start + "/a.tga", start + "/flink.tga", start + "/ext/o.tga", start + "/real/r.tga",
              start + "/ext/deeper/p.tga"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.follow ? "following links" : "not following links");
    std::vector<std::string> taken;
    FolderWalkOptions options;
    options.followLinks = c.follow;
    WalkFolderTree(start, "*.tga", FolderWalkHooks{}, [&](const std::string& p) { taken.push_back(p); },
                   options);
    EXPECT_EQ(taken, c.expected);
  }
}

// The window gets its events while files are handed out too, not only while
// folders are collected: within a big folder after every so many files, and
// across many small folders after every so many folders.
TEST_F(FolderImport, WalkYieldsWhileHandingOutFiles) {
  const std::size_t bigFolder = kWalkFilesPerYield + 100, smallFolders = 3 * kWalkFoldersPerYield;
  Folder("top");
  for (std::size_t i = 0; i < bigFolder; ++i) std::ofstream(top() + "/f" + std::to_string(i) + ".tga");
  for (std::size_t i = 0; i < smallFolders; ++i) File("top/s" + std::to_string(i) + "/x.tga");

  std::size_t found = 0;
  std::vector<std::size_t> foundAtYield;
  FolderWalkHooks hooks;
  hooks.yield = [&] { foundAtYield.push_back(found); };
  WalkFolderTree(top(), "*.tga", hooks, [&](const std::string&) { ++found; });

  ASSERT_EQ(found, bigFolder + smallFolders);
  foundAtYield.push_back(found);
  std::size_t longestInBig = 0, longestInSmall = 0, last = 0;
  for (std::size_t at : foundAtYield) {
    if (at <= bigFolder) longestInBig = std::max(longestInBig, at - last);
    else longestInSmall = std::max(longestInSmall, at - std::max(last, bigFolder));
    last = at;
  }
  EXPECT_LE(longestInBig, kWalkFilesPerYield);
  EXPECT_LE(longestInSmall, kWalkFoldersPerYield);
}

TEST_F(FolderImport, FolderVanishingDuringTheScanIsLeftOutSilently) {
  File("top/a.tga");
  File("top/gone/b.tga");
  File("top/gone/inner/c.tga");
  File("top/stays/d.tga");
  // The window's events run after each folder lookup; on the fourth (the
  // first lookup one level down) "gone" turns into a file, so its lookup or
  // listing fails, or it no longer counts as a folder.
  int calls = 0;
  const std::string gone = top() + "/gone";
  window.onEvents = [&] {
    ++calls;
    if (calls == 4) {
      fs::remove_all(gone);
      std::ofstream(gone) << "now a file";
    }
  };
  AddFilesFromFolderTree(top(), "*.tga", *ctx);
  const auto got = AsSet(rows.Texts());
  EXPECT_EQ(got.count(top() + "/a.tga"), 1u);
  EXPECT_EQ(got.count(top() + "/gone/b.tga"), 0u);
  EXPECT_EQ(got.count(top() + "/gone/inner/c.tga"), 0u);
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(FolderImport, LinkedFoldersAreScannedOnce) {
  File("top/a.tga");
  File("top/sub/b.tga");
  File("outside/o.tga");
  symlink("..", (top() + "/sub/up").c_str());           // back to the top: a loop
  symlink(".", (top() + "/sub/self").c_str());          // to itself
  symlink("sub", (top() + "/twin").c_str());            // a second way to "sub"
  symlink("../outside", (top() + "/ext").c_str());      // somewhere not listed yet
  symlink("nowhere", (top() + "/broken").c_str());

  AddFilesFromFolderTree(top(), "*.tga", *ctx);

  ASSERT_EQ(rows.Texts().size(), 3u);
  std::multiset<std::string> names;
  for (const auto& r : rows.Texts()) names.insert(fs::path(r).filename().string());
  EXPECT_EQ(names, (std::multiset<std::string>{"a.tga", "b.tga", "o.tga"}));
  const auto texts = rows.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), top() + "/ext/o.tga"), 1);
}

TEST_F(FolderImport, LongPathsAreWalkedToTheBottom) {
  // Folder paths far past 260 characters (and bytes), and names of 255
  // bytes, the longest the file system allows, are walked like any other.
  const std::string t = top();
  std::string rel = "top";
  std::vector<std::string> want;
  for (int level = 0; level < 6; ++level) {
    rel += "/" + std::string(200 + level, static_cast<char>('a' + level));
    want.push_back(File(rel + "/l" + std::to_string(level) + ".tga"));
  }
  std::string accented;  // 127 two-byte letters: 254 bytes
  for (int i = 0; i < 127; ++i) accented += "\xc3\xa9";
  want.push_back(File("top/" + accented + "/" + accented + "/z/u.tga"));
  want.push_back(File("top/" + std::string(251, 'f') + ".tga"));

  AddFilesFromFolderTree(t, "*.tga", *ctx);

  EXPECT_EQ(AsSet(rows.Texts()), AsSet(want));
  EXPECT_GT(rows.Texts().size(), 0u);
}

TEST_F(FolderImport, FilesInFolderAndTheExistenceProbe) {
  File("dir/one.tga");
  File("dir/TWO.TGA");
  File("dir/.dot.tga");
  File("dir/noext");
  Folder("dir/folder.tga");
  symlink("one.tga", (root + "/dir/link.tga").c_str());
  const std::string dir = root + "/dir";
  for (const std::string& d : {dir, dir + "/"}) {
    EXPECT_EQ(AsSet(GetFilesInFolder(d, "*.tga")),
              AsSet({"one.tga", "TWO.TGA", ".dot.tga", "link.tga"}));
  }
  EXPECT_EQ(AsSet(GetFilesInFolder(dir, "*.*")),
            AsSet({"one.tga", "TWO.TGA", ".dot.tga", "noext", "link.tga"}));
  EXPECT_TRUE(GetFilesInFolder(root + "/missing", "*.*").empty());

  EXPECT_TRUE(IsExistingFile(dir + "/one.tga"));
  EXPECT_TRUE(IsExistingFile(dir + "/link.tga"));
  EXPECT_FALSE(IsExistingFile(dir));
  EXPECT_FALSE(IsExistingFile(dir + "/folder.tga"));
  EXPECT_FALSE(IsExistingFile(dir + "/missing.tga"));
  EXPECT_FALSE(IsExistingFile(""));
}

TEST(FolderNames, InvalidCharacters) {
  struct Case {
    std::string name;
    bool invalid;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"plain", false},
      {"with space", false},
      {"\xc3\xa9t\xc3\xa9", false},   // été
      {"\xc2\xa0nbsp", false},        // U+00A0, the first accepted after the gap
      {"\xe6\x97\xa5\xe6\x9c\xac", false},  // CJK
      {"a?b", true},
      {std::string("tab\there"), true},
      {"del\x7f", true},
      {"c1\xc2\x80", true},           // U+0080
      {"c1\xc2\x9f", true},           // U+009F
      {"latin1\xe9", true},           // not UTF-8
      {"overlong\xc0\xaf", true},
      {"cut\xe6\x97", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasInvalidChars(c.name), c.invalid) << c.name;
}

TEST(FolderNames, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const std::vector<Case> cases = {
      {"*.tga", "a.tga", true},
      {"*.tga", "A.TGA", true},
      {"*.TGA", "a.tga", true},
      {"*.tga", "a.tga.bak", false},
      {"*.tga", "tga", false},
      {"*.*", "noext", true},
      {"*.*", ".hidden", true},
      {"x.*", "x", true},
      {"x.*", "xy", false},
      {"*..tga", "a.tga", false},
      {"*. tga", "a.tga", false},
      {"?.tga", "\xc3\xa9.tga", true},          // one character, two bytes
      {"*\xc3\xa9*", "\xc3\x89T\xc3\x89.tga", true},  // é matches É
      {"*.\xd1\x84", "a.\xd0\xa4", true},       // Cyrillic ф / Ф
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(FolderNames, NaturalOrder) {
  // Each name sorts strictly before the next one.
  const std::vector<std::string> ordered = {
      "",
      "007",          // equal in value to "7"; the bytes break the tie
      "7",
      "10",
      "A",            // ties with "a" without case; the bytes decide
      "a",
      "a.tga",
      "frame2.tga",
      "frame10.tga",
      "Frame11.tga",
      "frame99999999999999999999999.tga",  // longer than any integer type
      "frame100000000000000000000000.tga",
      "x1y2",
      "x1y10",
      "\xc3\xa9t\xc3\xa9",                // été
      "\xc3\x89T\xc3\x89z",               // ÉTÉz: case folded, so after été
  };
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    SCOPED_TRACE(ordered[i] + " < " + ordered[i + 1]);
    EXPECT_LT(NaturalCompare(ordered[i], ordered[i + 1]), 0);
    EXPECT_GT(NaturalCompare(ordered[i + 1], ordered[i]), 0);
  }
  for (const auto& n : ordered) EXPECT_EQ(NaturalCompare(n, n), 0) << n;
}

TEST_F(FolderImport, FilesAndFoldersComeInFileManagerOrder) {
  // Created shuffled, so the directory's own order is not the answer.
  for (int n : {7, 12, 1, 10, 3, 11, 5, 2, 9, 4, 8, 6})
    File("top/frame" + std::to_string(n) + ".tga");
  File("top/Frame1.TGA");
  for (const char* sub : {"shot10", "Shot9", "shot1"}) File(std::string("top/") + sub + "/x.tga");

  AddFilesFromFolderTree(top(), "*.tga", *ctx);

  std::vector<std::string> expected;
  // "Frame1.TGA" and "frame1.tga" tie without case; the bytes put "F" first.
  expected.push_back(top() + "/Frame1.TGA");
  for (int n = 1; n <= 12; ++n) expected.push_back(top() + "/frame" + std::to_string(n) + ".tga");
  for (const char* sub : {"shot1", "Shot9", "shot10"}) expected.push_back(top() + "/" + sub + "/x.tga");
  EXPECT_EQ(rows.Texts(), expected);
}


TEST_F(FolderImport, DotNamesDecideThroughLinksToo) {
  // Whether a folder counts as hidden goes by the name it is reached under,
  // the same for links as for real folders. The targets lie outside the
  // scanned tree, so no folder is reached twice and only the names decide.
  File("outside/.hidden/h.tga");
  File("outside/.hidden/deeper/d.tga");
  File("outside/plain/p.tga");
  File("outside/plain/deeper/q.tga");
  File("top/a.tga");
  ASSERT_EQ(symlink("../outside/.hidden", (top() + "/link").c_str()), 0);
  ASSERT_EQ(symlink("../outside/plain", (top() + "/.dotlink").c_str()), 0);

  AddFilesFromFolderTree(top(), "*.tga", *ctx);

  EXPECT_EQ(AsSet(rows.Texts()),
            AsSet({top() + "/a.tga", top() + "/link/h.tga", top() + "/link/deeper/d.tga"}));
  EXPECT_TRUE(dialogs.reports.empty());
}

}  // namespace
}  // namespace vt::test
