// Start-up of the main window on real settings files and application folders.
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "FileListModel.h"
#include "ListView.h"
#include "PointerFiles.h"
#include "AddFolder.h"
#include "Samples.h"
#include "ShellTestSupport.h"

namespace vt::test {
namespace {

using FormLoadTest = FormFixture;

// Builds the whole report expected from a Form_Load step through ErrorReportText and the load
// location, so tests can compare complete texts.
std::string LoadReport(const std::string& description, int line) {
  return ErrorReportText(description, kFormLoadLocation, line);
}

TEST_F(FormLoadTest, FirstStartOnAnEmptyStore) {
  // With no settings file, start-up shows the defaults, raises no report and opens no page.
  Form1& f = Load();
  EXPECT_TRUE(dialogs.reports.empty()) << dialogs.reports.front();
  EXPECT_EQ(f.Text1->text().toStdString(), DefaultFolderWithSlash());
  EXPECT_EQ(f.Slider1->value(), 85);
  EXPECT_EQ(f.Frame1->title(), "Output JPG image quality: 85%");
  EXPECT_TRUE(f.Option1->isChecked());
  EXPECT_FALSE(f.Option2->isChecked());
  EXPECT_TRUE(f.Frame3->isEnabled());
  EXPECT_EQ(f.windowTitle(), "Vantorel");
  EXPECT_EQ(ApplicationTitle(), "Vantorel");
  EXPECT_FALSE(f.windowIcon().isNull());
  EXPECT_EQ(f.ListModel().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            "TGA File(s)");
  EXPECT_EQ(f.ListView1->header()->sectionSize(0), 467);
  EXPECT_EQ(f.PointerShape(), kPointerDefault);
  EXPECT_FALSE(f.Busy);
  EXPECT_EQ(f.ProgressBar1->Text(), "Progress Bar");

  // Only what start-up changed was written: the text box's new text.
  EXPECT_EQ(Stored("Text1"), DefaultFolderWithSlash());
  // nullopt means the key was never written; only the text box's default was stored.
  EXPECT_EQ(Stored("Slider1"), std::nullopt);
  EXPECT_EQ(Stored("Option1"), std::nullopt);
  EXPECT_EQ(Stored("Option2"), std::nullopt);
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(FormLoadTest, RestoresStoredChoicesAndWritesBackWhatItChanged) {
  // Options parse as True/False in any letter case, or as 0/1 numbers. The quality text may be
  // padded, as in " 7 ".
  struct Case {
    const char *option1, *option2, *slider, *text;
    bool option1On, option2On;
  } cases[] = {
      {"False", "True", "40", "", false, true},
      {"0", "1", "1", "/out/", false, true},
      {"true", "FALSE", "100", "/x y/", true, false},
      {"1", "0", " 7 ", "/out", true, false},
      {"False", "False", "85", "/out/", false, false},  // neither: nothing selected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option1) + "/" + c.option2 + "/" + c.slider);
    // Each case starts from an empty store and an empty report list.
    fs::remove_all(settingsFile.parent_path());
    dialogs.reports.clear();
    Store("Option1", c.option1);
    Store("Option2", c.option2);
    Store("Slider1", c.slider);
    Store("Text1", c.text);
    Form1& f = Load();
    EXPECT_TRUE(dialogs.reports.empty());
    EXPECT_EQ(f.Option1->isChecked(), c.option1On);
    EXPECT_EQ(f.Option2->isChecked(), c.option2On);
    EXPECT_EQ(f.Frame3->isEnabled(), c.option1On);
    // isEnabledTo(&f) follows the widget's parents up to the form, so it is false while the frame
    // is disabled, even if the form was never shown.
    EXPECT_EQ(f.Text1->isEnabled() && f.Text1->isEnabledTo(&f), c.option1On);
    EXPECT_EQ(f.PushButton9->isEnabledTo(&f), c.option1On);
    EXPECT_EQ(f.Text1->text().toStdString(), c.text) << "a stored empty text stays empty";
    // stoi skips the leading space and stops at the trailing one, so " 7 " gives 7.
    const int quality = std::stoi(c.slider);
    EXPECT_EQ(f.Slider1->value(), quality);
    EXPECT_EQ(f.Frame1->title().toStdString(), "Output JPG image quality: " + std::to_string(quality) + "%");
    if (c.option2On) {  // selecting Option2 at start-up stored both states again
      EXPECT_EQ(Stored("Option1"), "False");
      EXPECT_EQ(Stored("Option2"), "True");
    }
    // Any quality other than the default 85 is written back as plain digits, so " 7 " is stored as
    // "7".
    if (quality != 85) EXPECT_EQ(Stored("Slider1"), std::to_string(quality));
  }
}

TEST_F(FormLoadTest, AStoredQualityThatIsNoWholeNumberFailsItsStepOnly) {
  // Texts that are no whole number report "Type mismatch", and whole numbers outside 1 to 100
  // report "Invalid property value", both at step 134. The slider keeps 85, and later steps still
  // run.
  for (const char* bad : {"abc", "40.5", "", "0x20", "150", "0", "-3"}) {
    SCOPED_TRACE(bad);
    fs::remove_all(settingsFile.parent_path());
    dialogs.reports.clear();
    Store("Slider1", bad);
    Store("Option1", "False");
    Store("Option2", "True");
    Form1& f = Load();
    ASSERT_EQ(dialogs.reports.size(), 1u);
    const bool outOfRange = std::string(bad) == "150" || std::string(bad) == "0" ||
                            std::string(bad) == "-3";
    EXPECT_EQ(dialogs.reports[0],
              LoadReport(outOfRange ? "Invalid property value" : "Type mismatch", 134));
    EXPECT_EQ(f.Slider1->value(), 85);
    EXPECT_EQ(f.Frame1->title(), "Output JPG image quality: 85%");
    EXPECT_EQ(Stored("Slider1"), bad) << "the stored text is left alone";
    // Start-up went on with the steps after the failed one.
    EXPECT_TRUE(f.Option2->isChecked());
    EXPECT_FALSE(f.Frame3->isEnabled());
  }
}

TEST_F(FormLoadTest, AnOptionThatIsNeitherBooleanNorNumberFailsItsStep) {
  // Each option is read in its own step, 138 and 140, so both failures are reported, and Option1
  // stays the chosen default.
  Store("Option1", "yes");
  Store("Option2", "maybe");
  Form1& f = Load();
  ASSERT_EQ(dialogs.reports.size(), 2u);
  EXPECT_EQ(dialogs.reports[0], LoadReport("Type mismatch", 138));
  EXPECT_EQ(dialogs.reports[1], LoadReport("Type mismatch", 140));
  EXPECT_TRUE(f.Option1->isChecked());
  EXPECT_FALSE(f.Option2->isChecked());
  EXPECT_TRUE(f.Frame3->isEnabled());
}

TEST_F(FormLoadTest, ASettingsFileThatCannotBeParsedGivesDefaultsReportsAndSurvives) {
  // The third line has no key=value form, so the whole file cannot be parsed.
  const std::string broken = "[Vantorel]\nText1=/kept/\nthis line means nothing\n";
  WriteFile(settingsFile, broken);
  Form1& f = Load();
  ASSERT_FALSE(dialogs.reports.empty());
  std::vector<int> lines;
  for (const std::string& r : dialogs.reports) {
    EXPECT_NE(r.find("cannot be parsed"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nin Orvandel2021/08/31.Form1.Form_Load at line "), std::string::npos);
    // Reads the step number that follows "at line ", which is 8 characters long.
    lines.push_back(std::stoi(r.substr(r.find("at line ") + 8)));
  }
  // Only the last four reports are checked: the text box, quality and two option steps. Any
  // earlier reports are allowed.
  EXPECT_EQ(std::vector<int>(lines.end() - 4, lines.end()), (std::vector<int>{132, 134, 138, 140}));
  // The window shows the defaults and is fully built.
  EXPECT_EQ(f.Text1->text().toStdString(), DefaultFolderWithSlash());
  EXPECT_EQ(f.Slider1->value(), 85);
  EXPECT_TRUE(f.Option1->isChecked());
  EXPECT_TRUE(f.Frame3->isEnabled());
  EXPECT_EQ(f.windowTitle(), "Vantorel");
  EXPECT_EQ(ReadBytes(settingsFile), broken) << "the user's file is never replaced";

  // Typing then reports the store once, not at every key.
  const std::size_t before = dialogs.reports.size();
  f.Text1->setFocus();
  QTest::keyClicks(f.Text1, "abc");
  ASSERT_EQ(dialogs.reports.size(), before + 1);
  EXPECT_NE(dialogs.reports.back().find("in Orvandel2021/08/31.Form1.Text1_Change at line 100"),
            std::string::npos);
  EXPECT_EQ(ReadBytes(settingsFile), broken);
}

// The first start's output folder must exist, or the first run fails: the
// desktop, else the pictures folder, else home, as the user-dirs file names
// them.
TEST_F(FormLoadTest, FirstStartDefaultsToTheFirstFolderThatExists) {
  struct Case {
    // Each case builds its own home and optional user-dirs file. The expected folder is home + "/"
    // + the subfolder with a slash, or home + "/" alone when nothing exists.
    const char* name;
    std::vector<std::string> folders;  // made under the home
    std::string userDirs;              // user-dirs.dirs, "" for none
    std::string expected;              // under the home, "" for the home itself
  } cases[] = {
      {"nothing but home", {}, "", ""},
      {"desktop", {"Desktop", "Pictures"}, "", "Desktop/"},
      {"pictures", {"Pictures"}, "", "Pictures/"},
      {"named desktop", {"Desktop", "Schreibtisch"},
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch/"},
      {"named desktop missing", {"Desktop", "Bilder"},
       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder/\"\n", "Bilder/"},
      {"absolute, indented, last one wins", {"first", "elsewhere"},
       "XDG_DESKTOP_DIR=\"$HOME/first\"\n  XDG_DESKTOP_DIR=\"@/elsewhere\"\n", "elsewhere/"},
      {"not a form the file may hold", {"Desktop"}, "XDG_DESKTOP_DIR=\"relative/x\"\n", "Desktop/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home("vt-home");
    for (const std::string& folder : c.folders) fs::create_directories(home / folder);
    // HOME and XDG_CONFIG_HOME point into the temporary home, so the lookup sees only this case's
    // folders and file.
    ScopedEnv homeVar("HOME", home.Path());
    ScopedEnv config("XDG_CONFIG_HOME", home / ".config");
    if (!c.userDirs.empty()) {
      std::string text = c.userDirs;
      // Each '@' is replaced with the home path, letting a case write an absolute entry. Here the
      // later, indented line overrides the first.
      for (auto at = text.find('@'); at != std::string::npos; at = text.find('@'))
        text.replace(at, 1, home.Path());
      WriteFile(home / ".config/user-dirs.dirs", text);
    }
    // The store is wiped, so every case is a first start.
    fs::remove_all(settingsFile.parent_path());
    Form1& f = Load();
    const std::string expected = home.Path() + "/" + c.expected;
    EXPECT_EQ(f.Text1->text().toStdString(), expected);
    EXPECT_EQ(Stored("Text1"), expected);
    EXPECT_TRUE(dialogs.reports.empty());
  }
}

TEST_F(FormLoadTest, NoDesktopFolderLeavesTheTextBoxEmptyAndWritesNothing) {
  Store("Text1", "/stored/");
  // HOME is removed only around Form_Load and then set back for the following tests.
  const std::string home = std::getenv("HOME");
  ::unsetenv("HOME");
  // Make builds the form without loading it, so Form_Load runs with HOME unset.
  Form1& f = Make();
  f.Form_Load();
  ::setenv("HOME", home.c_str(), 1);
  ASSERT_EQ(dialogs.reports.size(), 1u);
  EXPECT_NE(dialogs.reports[0].find("at line 132"), std::string::npos);
  EXPECT_EQ(f.Text1->text(), "");
  // The failed step at 132 neither shows nor rewrites the stored text.
  EXPECT_EQ(Stored("Text1"), "/stored/");
}

TEST_F(FormLoadTest, HandPointerFromTheApplicationFolder) {
  {
    // With no cursor file in the application folder, there is no hand pointer and no report.
    Form1& f = Load();  // no file: no pointer, no report
    EXPECT_FALSE(f.HasHandPointer());
    EXPECT_TRUE(dialogs.reports.empty());
  }
  InstallPointers();
  {
    Form1& f = Load();
    EXPECT_TRUE(dialogs.reports.empty());
    ASSERT_TRUE(f.HasHandPointer());
    EXPECT_EQ(f.HandPointer().shape(), Qt::BitmapCursor);
    EXPECT_EQ(f.HandPointer().hotSpot(), QPoint(7, 1)) << "the fingertip of our cursor file";
    EXPECT_EQ(f.HandPointer().pixmap().size(), QSize(32, 32));
  }
  // Text in place of the cursor file fails to decode: one "Invalid picture" report at step 104,
  // and start-up carries on.
  WriteFile(appFolder / "HAND-M.CUR", "not a cursor at all");
  {
    Form1& f = Load();
    ASSERT_EQ(dialogs.reports.size(), 1u);
    // rfind with start 0 returning 0 means the report begins with that prefix.
    EXPECT_EQ(dialogs.reports[0].rfind("Invalid picture: ", 0), 0u);
    EXPECT_NE(dialogs.reports[0].find("Form_Load at line 104"), std::string::npos);
    EXPECT_FALSE(f.HasHandPointer());
    EXPECT_EQ(f.windowTitle(), "Vantorel") << "start-up went on";
  }
}

TEST(PointerFilesTest, IconPointersAreCentredAndBrokenFilesRefused) {
  // An .ico pointer takes its centre as the hotspot, which is 16,16 for a 32-pixel image.
  const QCursor drag = LoadPointerFile(std::string(VT_RESOURCES_DIR) + "/drag.ico");
  EXPECT_EQ(drag.hotSpot(), QPoint(16, 16));
  EXPECT_EQ(drag.pixmap().size(), QSize(32, 32));
  // Its transparent corner stays transparent.
  EXPECT_EQ(qAlpha(drag.pixmap().toImage().pixel(0, 0)), 0);
  EXPECT_THROW(LoadPointerFile("/nonexistent/drag.ico"), AppError);
  TempDir tmp;
  // A cursor file cut to its first 30 bytes is refused with AppError, as a missing file is.
  const std::string cut = ReadBytes(std::string(VT_RESOURCES_DIR) + "/HAND-M.CUR").substr(0, 30);
  WriteFile(tmp / "cut.cur", cut);
  EXPECT_THROW(LoadPointerFile(tmp / "cut.cur"), AppError);
}

TEST_F(FormLoadTest, SkinFileGivesButtonFaceColoursAndItsStyleSheet) {
  {
    // Without a skin file, the form, frames and options have white window colours and no style
    // sheet.
    Form1& f = Load();
    for (QWidget* w : std::initializer_list<QWidget*>{&f, f.Frame1, f.Frame2, f.Frame3, f.Option1, f.Option2})
      EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::white)) << w->objectName().toStdString();
    EXPECT_TRUE(f.styleSheet().isEmpty());
  }
  // A directory at the skin path is not taken as a skin.
  fs::create_directories(appFolder / "x" / "o.cjs");  // a folder of that name is no skin
  {
    Form1& f = Load();
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(Qt::white));
  }
  fs::remove(appFolder / "x" / "o.cjs");
  const std::string sheet = "QPushButton { color: rgb(1, 2, 3); }";
  WriteFile(appFolder / "x" / "o.cjs", sheet);
  {
    Form1& f = Load();
    EXPECT_TRUE(dialogs.reports.empty());
    // With the file, those widgets take the application's button face as their window colour, and
    // the file's text becomes the form's style sheet unchanged.
    const QColor face = QApplication::palette().color(QPalette::Button);
    for (QWidget* w : std::initializer_list<QWidget*>{&f, f.Frame1, f.Frame2, f.Frame3, f.Option1, f.Option2})
      EXPECT_EQ(w->palette().color(QPalette::Window), face) << w->objectName().toStdString();
    EXPECT_EQ(f.styleSheet().toStdString(), sheet);
  }
}

TEST_F(FormLoadTest, TheHomePageOpensOnlyWhenTheDrawIsSeven) {
  // Only draws from 0.06 up to just below 0.07 open the home page, as the boundary pairs
  // 0.05999/0.06 and 0.0699999/0.07 show.
  struct Case {
    double draw;
    bool opens;
  } cases[] = {{0.06, true}, {0.0699999, true}, {0.05999, false}, {0.07, false},
               {0.0, false}, {0.999999, false}};
  for (const Case& c : cases) {
    opener.opened.clear();
    Load(c.draw);
    if (c.opens)
      EXPECT_EQ(opener.opened, std::vector<std::string>{kHomePage}) << c.draw;
    else
      EXPECT_TRUE(opener.opened.empty()) << c.draw;
  }
}

TEST(TitleTest, TitleIsTheProductNameWithoutItsLastWord) {
  EXPECT_EQ(TitleFromProductName("Vantorel"), "Vantorel");  // one word: the name itself
  EXPECT_EQ(TitleFromProductName("Vantorel TGA to JPG"), "Vantorel TGA to");
  // Word by word down to 40 characters at most.
  EXPECT_EQ(TitleFromProductName(std::string(30, 'a') + " bbbbbbbbb cc dd"),
            std::string(30, 'a') + " bbbbbbbbb");
}

// The settings hold the samples of a copy of the program that has moved
// away: the button records them afresh from where this program finds them,
// and loads those. One recorded sample of several gone is a sample deleted,
// and stays away.
TEST_F(FormLoadTest, SamplesRecordedAtAnOldPlaceAreRecordedAfreshFromHere) {
  // The stale record joins the two old sample paths with "|" and is stored scrambled with
  // kSnapshotKey.
  const fs::path oldApp = fs::path(tmp.Path()) / "old-place";
  const std::string stale = (oldApp / "Samples/lake.tga").string() + "|" +
                            (oldApp / "Samples/moon.tga").string();
  Store("Snapshot", ScrambleText(stale, kSnapshotKey));
  WriteFile(appFolder / "Samples/lake.tga", "x");
  WriteFile(appFolder / "Samples/moon.tga", "x");
  Form1& f = Load();
  Show();
  // Loading leaves the stale record as it was.
  EXPECT_EQ(Stored("Snapshot"), ScrambleText(stale, kSnapshotKey)) << "start-up keeps a record";

  // Yes/no questions from the scripted dialogs are answered no.
  dialogs.yes = false;
  f.PushButton7->click();

  std::vector<std::string> rows;
  for (int i = 1; i <= f.List().Count(); ++i) rows.push_back(f.List().RowText(i));
  std::vector<std::string> here;
  // The expected rows are the samples under this application folder, in the order GetFilesInFolder
  // lists them.
  for (const std::string& name : GetFilesInFolder((appFolder / "Samples").string(), "*.*"))
    here.push_back((appFolder / "Samples" / name).string());
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(rows, here);
  // The record is rewritten with the paths found here.
  EXPECT_EQ(UnscrambleText(Stored("Snapshot").value_or(""), kSnapshotKey), here[0] + "|" + here[1]);
  EXPECT_TRUE(dialogs.reports.empty());

  // From now on the record is this one: a deleted sample is skipped, and
  // nothing is recorded again.
  f.PushButton6->click();
  fs::remove(here[1]);
  f.PushButton7->click();
  EXPECT_EQ(f.List().Count(), 1);
  EXPECT_EQ(f.List().RowText(1), here[0]);
  EXPECT_EQ(UnscrambleText(Stored("Snapshot").value_or(""), kSnapshotKey), here[0] + "|" + here[1]);
}

}  // namespace
}  // namespace vt::test
