// "Start Converting" on the real main window (offscreen), with the embedded
// converter converting real files in temporary folders.
#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "Converter.h"
#include "Form1.h"
#include "ListView.h"
#include "Main.h"
#include "Paths.h"
#include "RunTestSupport.h"

namespace vt {
namespace {

using test::Entries;
using test::MakeTga;
using test::ScriptedDialogs;
using test::ShowsPicture;
using test::TempDir;
using test::TgaKind;

std::vector<std::string> Rows(Form1& form) {
  std::vector<std::string> rows;
  for (int i = 1; i <= form.List().Count(); ++i) rows.push_back(form.List().RowText(i));
  return rows;
}

class NoOpener : public DesktopOpener {
 public:
  void Open(const std::string&) override {}
  bool OpenAndConfirm(const std::string&) override { return false; }
};

// Runs fn at every pass of the window's event loop while it lives, which is
// how a user's clicks reach the window in the middle of a run.
class DuringRun {
 public:
  explicit DuringRun(std::function<void()> fn) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, fn);
    timer_.start();
  }

 private:
  QTimer timer_;
};

class Form1RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationFolder(work.Path() + "/app");
    ::mkdir((work / "app").c_str(), 0755);
    ::mkdir((work / "in").c_str(), 0755);
    ::mkdir((work / "out").c_str(), 0755);
    form = std::make_unique<Form1>(dialogs, opener, work / "config/Vantorel.ini",
                                   [] { return 0.5; }, [this](int code) { exits.push_back(code); });
    form->Form_Load();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->Option1->click();
    form->Text1->setText(QString::fromStdString(work / "out"));
    EXPECT_TRUE(dialogs.reports.empty());
    dialogs.messages.clear();
  }
  void TearDown() override {
    form.reset();
    SetApplicationFolder("");
  }

  std::string Input(const std::string& name, TgaKind kind) {
    const std::string path = work / ("in/" + name);
    test::WriteBytes(path, MakeTga(kind));
    return path;
  }
  void Click() { QTest::mouseClick(form->PushButton2, Qt::LeftButton); }

  // The window at rest after a run.
  void ExpectAtRest() {
    EXPECT_FALSE(form->Busy);
    EXPECT_EQ(form->PointerShape(), kPointerDefault);
    EXPECT_EQ(form->ProgressBar1->Value(), 0);
    EXPECT_EQ(form->ProgressBar1->Text(), "Progress Bar");
    EXPECT_TRUE(Entries(temp.Path()).empty());  // the run's converter folder is gone
    EXPECT_TRUE(dialogs.reports.empty());
    EXPECT_TRUE(exits.empty());
  }

  TempDir work;
  TempDir temp;
  test::ScopedEnv tempVar{"TEMP", temp.Path()};
  ScriptedDialogs dialogs;
  NoOpener opener;
  std::vector<int> exits;
  std::unique_ptr<Form1> form;
};

class Form1RunBothOptions : public Form1RunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Form1RunBothOptions, ThreeKindsBecomeThreeJpegs) {
  const bool intoFolder = GetParam();
  const std::vector<std::pair<std::string, TgaKind>> files{
      {"lake.tga", TgaKind::TrueColour24BottomUp},
      {"marble.tga", TgaKind::TrueColour32RleTopDown},
      {"moon.TGA", TgaKind::Gray8TopDown}};
  for (const auto& [name, kind] : files) form->List().Append(Input(name, kind));
  if (!intoFolder) form->Option2->click();
  const std::vector<std::string> before = Rows(*form);

  Click();

  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Done."});
  const std::string folder = work / (intoFolder ? "out" : "in");
  for (const auto& [name, kind] : files)
    EXPECT_TRUE(ShowsPicture(folder + "/" + RemoveExtension(name) + ".jpg", kind));
  EXPECT_EQ(Entries(work / "out").size(), intoFolder ? 3u : 0u);
  EXPECT_EQ(Rows(*form), before);
  ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(Options, Form1RunBothOptions, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Option1" : "Option2"; });

TEST_F(Form1RunTest, CorruptFileIsNamedWhileTheGoodOnesAreConverted) {
  form->List().Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  test::WriteBytes(work / "in/broken.tga", test::MakeTruncatedTga());
  form->List().Append(work / "in/broken.tga");
  form->List().Append(Input("c.tga", TgaKind::ColourMapped8BottomUp));

  Click();

  EXPECT_EQ(dialogs.messages,
            std::vector<std::string>{"Done.\n\n1 of 3 files could not be converted:\n"
                                     "broken.tga: corrupt or truncated TGA data (pixel data "
                                     "is truncated: 384 of 768 bytes present)"});
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "c.jpg"}));
  EXPECT_TRUE(ShowsPicture(work / "out/c.jpg", TgaKind::ColourMapped8BottomUp));
  ExpectAtRest();
}

TEST_F(Form1RunTest, EmptyListThenMissingFolder) {
  Click();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"No files added."});

  form->List().Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  form->Text1->setText(QString::fromStdString(work / "gone"));
  dialogs.messages.clear();
  Click();
  EXPECT_EQ(dialogs.messages,
            std::vector<std::string>{"Folder does not exist. Please select another folder."});
  EXPECT_EQ(Entries(work / "in"), std::vector<std::string>{"a.tga"});
  EXPECT_TRUE(Entries(temp.Path()).empty());  // nothing was placed
  ExpectAtRest();
}

// During a run the window keeps processing events: a second click on the
// button, every way of removing rows and dragging a row change nothing, from the first
// events of the run (before the hourglass is up) to the last, and also after
// something else has put the arrow back.
TEST_F(Form1RunTest, SecondClickAndRemovalsDuringARunChangeNothing) {
  form->List().Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  form->List().Append(Input("b.tga", TgaKind::Gray8TopDown));
  form->List().Append(Input("c.tga", TgaKind::TrueColour32RleTopDown));
  const std::vector<std::string> before = Rows(*form);
  int attempts = 0;
  DuringRun during([&] {
    if (!form->Busy) return;
    ++attempts;
    if (attempts % 2 == 0) form->SetPointerShape(kPointerDefault);  // as a folder import ends
    form->List().Select(1);
    QTest::keyClick(form->ListView1, Qt::Key_Delete);
    form->ListView1_DblClick();
    form->PushButton6->click();
    form->PushButton2->click();
    // Dragging row 1 onto row 3 would make the run skip a file.
    form->ListView1_ItemClick(1);
    form->ListView1_MouseDown();
    const QModelIndex third = form->ListView1->model()->index(2, 0);
    form->ListView1_MouseMove(form->ListView1->visualRect(third).center(), 330);
    form->ListView1_MouseUp();
  });

  Click();

  EXPECT_GT(attempts, 3);
  EXPECT_EQ(Rows(*form), before);
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Done."});
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  ExpectAtRest();
}

TEST_F(Form1RunTest, RowAppendedDuringARunIsNotConverted) {
  form->List().Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  form->List().Append(Input("b.tga", TgaKind::Gray8TopDown));
  const std::string late = Input("late.tga", TgaKind::TrueColour24BottomUp);
  DuringRun during([&] {
    // Once the rows are being converted (the run's first events come before
    // it counts them).
    if (form->List().Count() == 2 && form->ProgressBar1->Text() == "Processing: a.tga")
      form->List().Append(late);
  });

  Click();

  EXPECT_EQ(form->List().Count(), 3);
  EXPECT_EQ(form->List().RowText(3), late);
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Done."});
  ExpectAtRest();
}

// Closing the window ends the program at once, from inside the run; the
// run's converter folder goes before it ends.
TEST_F(Form1RunTest, ClosingTheWindowMidRunRemovesTheConverterFolder) {
  form->List().Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  form->List().Append(Input("b.tga", TgaKind::Gray8TopDown));
  std::vector<std::string> before, after;
  DuringRun during([&] {
    if (!before.empty() || form->ProgressBar1->Text() != "Processing: b.tga") return;
    before = Entries(temp.Path());
    form->close();
    after = Entries(temp.Path());
  });

  Click();

  EXPECT_EQ(exits, std::vector<int>{0});
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(after.empty()) << "left behind: " << after[0];
}

// A first start on a home without a desktop folder: the samples convert into
// the folder start-up chose, and a chosen folder that has since vanished is
// still refused.
TEST(Form1FirstRunTest, NoDesktopFolderStillConvertsTheSamples) {
  TempDir home("vt-bare-home");
  test::ScopedEnv homeVar("HOME", home.Path());
  test::ScopedEnv config("XDG_CONFIG_HOME", home / ".config");
  const std::string app = home / "app";
  std::filesystem::create_directories(app + "/Samples");
  test::WriteBytes(app + "/Samples/lake.tga", MakeTga(TgaKind::TrueColour24BottomUp));
  test::WriteBytes(app + "/Samples/moon.tga", MakeTga(TgaKind::Gray8TopDown));
  SetApplicationFolder(app);
  ScriptedDialogs dialogs;
  NoOpener opener;
  std::vector<int> exits;
  {
    Form1 form(dialogs, opener, home / ".config/Vantorel/Vantorel.ini", [] { return 0.5; },
               [&](int code) { exits.push_back(code); });
    form.Form_Load();
    ASSERT_EQ(form.Text1->text().toStdString(), home.Path() + "/");
    dialogs.yesNo.push_back(false);
    form.PushButton7->click();
    ASSERT_EQ(form.List().Count(), 2);
    form.PushButton2->click();
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Done."});
    EXPECT_TRUE(ShowsPicture(home / "lake.jpg", TgaKind::TrueColour24BottomUp));
    EXPECT_TRUE(ShowsPicture(home / "moon.jpg", TgaKind::Gray8TopDown));

    std::filesystem::create_directories(home / "chosen");
    form.Text1->setText(QString::fromStdString(home / "chosen/"));
    std::filesystem::remove(home / "chosen");
    dialogs.messages.clear();
    form.PushButton2->click();
    EXPECT_EQ(dialogs.messages,
              std::vector<std::string>{"Folder does not exist. Please select another folder."});
  }
  SetApplicationFolder("");
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(Form1RunTest, ReadOnlyOutputFolderIsReported) {
  test::ClosedFolder closed(work / "closed");
  if (!closed.Ready()) GTEST_SKIP() << "no way to make a folder refuse writes here";
  form->List().Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  form->Text1->setText(QString::fromStdString(closed.Path()));

  Click();

  EXPECT_EQ(dialogs.messages,
            std::vector<std::string>{"Done.\n\n1 of 1 file could not be converted:\n"
                                     "a.tga: " + closed.Path() + "/a.jpg: the output file cannot "
                                     "be written (cannot create a file in " + closed.Path() +
                                     ": " + test::ClosedFolder::Reason() + ")"});
  EXPECT_TRUE(Entries(closed.Path()).empty());
  ExpectAtRest();
}

}  // namespace
}  // namespace vt
