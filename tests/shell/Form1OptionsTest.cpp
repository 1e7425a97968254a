// The output options: option buttons, the folder box and its browse button,
// the quality slider, each change stored at once.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QGroupBox>

#include "AddFolder.h"
#include "ShellTestSupport.h"

namespace vt::test {
namespace {

using OutputOptionsTest = FormFixture;

TEST_F(OutputOptionsTest, OptionClicksStoreBothStatesAndGateTheFolderBox) {
  // Clicking Option2 stores both options as "False"/"True" text and disables the folder frame, its
  // box and the browse button. Clicking Option1 reverses all of that.
  Form1& f = Load();
  Show();
  QTest::mouseClick(f.Option2, Qt::LeftButton);
  EXPECT_TRUE(f.Option2->isChecked());
  EXPECT_FALSE(f.Option1->isChecked());
  EXPECT_EQ(Stored("Option1"), "False");
  EXPECT_EQ(Stored("Option2"), "True");
  EXPECT_FALSE(f.Frame3->isEnabled());
  EXPECT_FALSE(f.Text1->isEnabled());
  EXPECT_FALSE(f.PushButton9->isEnabled());
  // The text is taken while the box is disabled, to show that re-enabling leaves it untouched.
  const QString before = f.Text1->text();

  QTest::mouseClick(f.Option1, Qt::LeftButton);
  EXPECT_EQ(Stored("Option1"), "True");
  EXPECT_EQ(Stored("Option2"), "False");
  EXPECT_TRUE(f.Text1->isEnabled());
  EXPECT_TRUE(f.PushButton9->isEnabled());
  EXPECT_EQ(f.Text1->text(), before) << "the box keeps its text while disabled";

  QTest::mouseClick(f.Option2, Qt::LeftButton);
  // A fresh load reads the stored states, so Option2 stays chosen and the folder frame stays
  // disabled.
  Form1& next = Load();  // the next start
  EXPECT_TRUE(next.Option2->isChecked());
  EXPECT_FALSE(next.Frame3->isEnabled());
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(OutputOptionsTest, TypingStoresEveryIntermediateText) {
  // Starting from an empty stored text lets each key's stored result be compared with the typed
  // prefix.
  Store("Text1", "");
  Form1& f = Load();
  Show();
  ASSERT_EQ(f.Text1->text(), "");
  f.Text1->setFocus();
  const std::string typed = "/tmp/o";
  for (std::size_t i = 0; i < typed.size(); ++i) {
    QTest::keyClick(f.Text1, typed[i]);
    // Each key stores the whole current text at once; after "/tm" the store holds "/tm".
    EXPECT_EQ(Stored("Text1"), typed.substr(0, i + 1));
  }
  QTest::keyClick(f.Text1, Qt::Key_Backspace);
  EXPECT_EQ(Stored("Text1"), "/tmp/");
  f.Text1->selectAll();
  QTest::keyClick(f.Text1, Qt::Key_Delete);
  EXPECT_EQ(Stored("Text1"), std::string()) << "a cleared box stores an empty text";
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(OutputOptionsTest, SliderKeysMoveByOneAndByFive) {
  Form1& f = Load();
  Show();
  f.Slider1->setFocus();
  // Starting from 85, arrows move by 1, PageUp and PageDown by 5, and End and Home jump to 100 and
  // 1. Steps past an end stay put: Right at 100 stays 100 and Left at 1 stays 1.
  struct Step {
    Qt::Key key;
    int value;
  } steps[] = {{Qt::Key_Right, 86}, {Qt::Key_Left, 85},     {Qt::Key_PageUp, 90},
               {Qt::Key_PageDown, 85}, {Qt::Key_End, 100}, {Qt::Key_Right, 100},
               {Qt::Key_Home, 1},   {Qt::Key_Left, 1},     {Qt::Key_PageUp, 6}};
  for (const Step& s : steps) {
    QTest::keyClick(f.Slider1, s.key);
    EXPECT_EQ(f.Slider1->value(), s.value);
    EXPECT_EQ(f.Frame1->title().toStdString(),
              "Output JPG image quality: " + std::to_string(s.value) + "%");
  }
  // The store follows each move, so it holds the last value, 6.
  EXPECT_EQ(Stored("Slider1"), "6");
  QTest::keyClick(f.Slider1, Qt::Key_End);
  EXPECT_EQ(Stored("Slider1"), "100");
  QTest::keyClick(f.Slider1, Qt::Key_Home);
  EXPECT_EQ(Stored("Slider1"), "1");
}

TEST_F(OutputOptionsTest, BrowseButtonPutsTheChosenFolderWithOneTrailingSlash) {
  struct Case {
    const char* answer;
    const char* text;       // Text1 afterwards ("" = unchanged)
    const char* lastFolder;  // "LastFolderDot" afterwards
  } cases[] = {
      {"/data/out", "/data/out/", "/data/out"},
      {"/data/out/", "/data/out/", "/data/out"},
      {"/data/out//", "/data/out/", "/data/out"},
      {"/", "/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case starts on a fresh store, with "/previous" as the browse button's own last folder,
    // "/import" as the other last folder, and a typed text.
    fs::remove_all(settingsFile.parent_path());
    Store("LastFolderDot", "/previous");
    Store("LastFolder", "/import");
    Store("Text1", "/typed/");
    Form1& f = Load();
    dialogs.folderRequests.clear();
    // The scripted dialogs hand this answer to the next folder request.
    dialogs.folderAnswers = {c.answer};
    QTest::mouseClick(f.PushButton9, Qt::LeftButton);
    ASSERT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(dialogs.folderRequests[0].first, "Please select folder:");
    // The browse starts at LastFolderDot, and LastFolder stays as it was.
    EXPECT_EQ(dialogs.folderRequests[0].second, "/previous") << "opens on its own last folder";
    EXPECT_EQ(f.Text1->text().toStdString(), c.text);
    EXPECT_EQ(Stored("Text1"), c.text);
    // LastFolderDot gets the folder without a trailing slash, while the box gets it with exactly
    // one; the root stays "/" in both.
    EXPECT_EQ(Stored("LastFolderDot"), c.lastFolder);
    EXPECT_EQ(Stored("LastFolder"), "/import");
    EXPECT_TRUE(dialogs.reports.empty());
  }
  // Cancel changes nothing.
  Form1& f = Load();
  // With no answer left, the dialog acts as cancelled, so the last case's "/" remains everywhere.
  dialogs.folderAnswers.clear();
  QTest::mouseClick(f.PushButton9, Qt::LeftButton);
  EXPECT_EQ(f.Text1->text(), "/");
  EXPECT_EQ(Stored("LastFolderDot"), "/");
}

TEST_F(OutputOptionsTest, AFailingBrowseStepIsReportedUnderItsLine) {
  Form1& f = Load();
  dialogs.folderAnswers = {"/chosen"};
  // The store becomes unreadable after start-up: step 100 fails, the result
  // stays empty, and the handler ends at 102.
  fs::remove(settingsFile);
  // A directory standing where the settings file was makes the store unreadable.
  fs::create_directories(settingsFile);
  QTest::mouseClick(f.PushButton9, Qt::LeftButton);
  ASSERT_EQ(dialogs.reports.size(), 1u);
  EXPECT_NE(dialogs.reports[0].find("\r\nin Orvandel2021/08/31.Form1.PushButton9_Click at line 100\r\r"),
            std::string::npos)
      << dialogs.reports[0];
  // The failure comes before the folder dialog, so no request is recorded.
  EXPECT_TRUE(dialogs.folderRequests.empty());
}

TEST(BrowseForFolderTest, ResultHasNoTrailingSlashExceptTheRoot) {
  // Trailing slashes are stripped, and a run of slashes alone collapses to "/"; an empty answer
  // stays empty. Each call starts the dialog at the given folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a/b///", "/a/b"}, {"/", "/"}, {"//", "/"}, {"", ""}};
  for (const auto& [given, expected] : cases) {
    ScriptedDialogs d;
    d.folderAnswers = {given};
    EXPECT_EQ(BrowseForFolder(d, "Please select folder:", "/start"), expected) << given;
    EXPECT_EQ(d.folderRequests.at(0).second, "/start");
  }
}

}  // namespace
}  // namespace vt::test
