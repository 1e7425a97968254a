// The open-file dialog's choice becoming rows.
#include "AddFiles.h"
#include "InputTestSupport.h"

namespace vt::test {
namespace {

using AddFiles = Sandbox;

const char* kTooMany =
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.";

TEST_F(AddFiles, RowsFollowTheChoice) {
  struct Case {
    std::vector<std::string> chosen;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {{}, {}},                                                   // cancelled
      {{"/in//odd/a.tga"}, {"/in//odd/a.tga"}},                   // one: exactly as returned
      {{"/in/b.tga", "/in/a.tga", "/in/c.tga"}, {"/in/b.tga", "/in/a.tga", "/in/c.tga"}},
      {{"/x.tga", "/y.tga"}, {"/x.tga", "/y.tga"}},               // the root: one "/"
      {{"/in/a.tga", "/in/a.tga"}, {"/in/a.tga", "/in/a.tga"}},   // no duplicate test
  };
  for (const auto& c : cases) {
    rows.Clear();
    dialogs.openAnswers.push_back(c.chosen);
    AddFilesFromDialog(*ctx);
    EXPECT_EQ(rows.Texts(), c.rows);
  }
  ASSERT_FALSE(dialogs.openCalls.empty());
  EXPECT_EQ(dialogs.openCalls[0], (std::vector<std::string>{
                                      "Add File(s) - Hold Ctrl to select multiple files",
                                      "TGA Files (*.tga)", "*.tga", root + "/home"}));
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(dialogs.reports.empty());
}

// The dialog opens where the last files were added from, remembered in the
// settings file like the other dialogs' folders; else in the home folder.
TEST_F(AddFiles, DialogOpensInTheFolderTheLastFilesCameFrom) {
  const std::string pics = root + "/pics", other = root + "/other dir";
  fs::create_directories(pics);
  fs::create_directories(other);
  auto choose = [&](std::vector<std::string> chosen) {
    dialogs.openAnswers.push_back(std::move(chosen));
    AddFilesFromDialog(*ctx);
    return dialogs.openCalls.back().at(3);  // where that dialog opened
  };
  auto remembered = [&] {
    return SettingsStore(root + "/home/.config/test.ini").Get("LastFolderAdd");
  };
  EXPECT_EQ(choose({pics + "/b.tga", pics + "/a.tga"}), root + "/home");
  EXPECT_EQ(remembered(), pics);
  EXPECT_EQ(choose({}), pics);  // cancelled: nothing changes
  EXPECT_EQ(remembered(), pics);
  EXPECT_EQ(choose({other + "/c.tga"}), pics);
  EXPECT_EQ(remembered(), other);
  fs::remove_all(other);
  EXPECT_EQ(choose({"/x.tga", "/y.tga"}), root + "/home") << "the remembered folder is gone";
  EXPECT_EQ(remembered(), "/");
  EXPECT_EQ(choose({}), "/");
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(AddFiles, AlreadyListedFilesAreAddedAgain) {
  rows.Append("/in/a.tga");
  dialogs.openAnswers.push_back({"/in/a.tga"});
  AddFilesFromDialog(*ctx);
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{"/in/a.tga", "/in/a.tga"}));
}

TEST_F(AddFiles, TooManyFilesShowsItsOwnMessageAndAddsNothing) {
  // Reported by the dialog itself.
  dialogs.openFailure = AppError(err::kBufferTooSmall, "buffer too small");
  AddFilesFromDialog(*ctx);
  // Or handed over whole, and found too long here.
  dialogs.openFailure.reset();
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("/in/file-number-" + std::to_string(i) + ".tga");
  ASSERT_FALSE(ChoiceFitsDialogBuffer(many));
  dialogs.openAnswers.push_back(many);
  AddFilesFromDialog(*ctx);

  EXPECT_TRUE(rows.Texts().empty());
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{kTooMany, kTooMany}));
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(AddFiles, OtherDialogFailuresGetTheReport) {
  dialogs.openFailure = AppError(err::kOutOfMemory, "Out of memory");
  AddFilesFromDialog(*ctx);
  ASSERT_EQ(dialogs.reports.size(), 1u);
  EXPECT_EQ(dialogs.reports[0].description, "Out of memory");
  EXPECT_EQ(dialogs.reports[0].location, "in Orvandel2021/08/31.Form1.PushButton1_Click ");
  EXPECT_EQ(dialogs.reports[0].line, 100);
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(rows.Texts().empty());
}

TEST(DialogBuffer, FitsUpToThirtyThousandCharacters) {
  // One file: its path and two terminating NULs.
  EXPECT_TRUE(ChoiceFitsDialogBuffer({"/" + std::string(29997, 'a')}));
  EXPECT_FALSE(ChoiceFitsDialogBuffer({"/" + std::string(29998, 'a')}));
  // Several: folder, then NUL + name per file; characters, not bytes.
  std::string e;
  for (int i = 0; i < 14000; ++i) e += "\xc3\xa9";  // 14000 characters, 28000 bytes
  const std::vector<std::string> two = {"/d/" + e, "/d/" + e};
  EXPECT_EQ(DialogResultChars(two), 2u + 1 + 14000 + 1 + 14000);
  EXPECT_TRUE(ChoiceFitsDialogBuffer(two));
  EXPECT_TRUE(ChoiceFitsDialogBuffer({}));
  const std::vector<std::string> rooted = {"/a.tga", "/b.tga"};
  EXPECT_EQ(DialogResultChars(rooted), 1u + 6 + 6);
}

}  // namespace
}  // namespace vt::test
