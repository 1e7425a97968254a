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
#include "Settings.h"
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

// During a run the window keeps processing events: every way of removing
// rows and dragging a row change nothing, from the first events of the run
// (before the hourglass is up) to the last, and also after something else has
// put the arrow back. (A second click on the button: RunScenario.)
TEST_F(Form1RunTest, RemovalsAndDraggingDuringARunChangeNothing) {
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

// The output choice, the folder and the quality are the ones shown when
// "Start Converting" was clicked. Changed while the run goes on (a new folder
// typed letter by letter, so the box passes through "/" and other folders on
// the way, the quality, the other option), they reach no row of it: every
// JPEG lands in the folder of the start, at the quality of the start. The
// controls stay free, the changes are stored, and the next run takes them.
TEST_F(Form1RunTest, ChangesDuringARunWaitForTheNextRun) {
  for (const char* name : {"a.tga", "b.tga", "c.tga"}) form->List().Append(Input(name, TgaKind::Gray8TopDown));
  form->Slider1->setValue(70);
  const std::string out2 = work / "out2";
  ::mkdir(out2.c_str(), 0755);
  bool changed = false, editable = false;
  DuringRun during([&] {
    if (changed || form->ProgressBar1->Text() != "Processing: a.tga") return;
    changed = true;
    editable = form->Text1->isEnabled() && form->Slider1->isEnabled() && form->Option2->isEnabled();
    form->Text1->clear();
    QTest::keyClicks(form->Text1, QString::fromStdString(out2));
    form->Slider1->setValue(20);
    form->Option2->click();
  });

  Click();

  ASSERT_TRUE(changed);
  EXPECT_TRUE(editable);
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Done."});
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ShowsPicture(work / ("out/" + std::string(name)), TgaKind::Gray8TopDown));
    EXPECT_EQ(test::FirstQuantiser(work / ("out/" + std::string(name))), test::QuantiserForQuality(70));
  }
  EXPECT_TRUE(Entries(out2).empty());
  EXPECT_EQ(Entries(work / "in"), (std::vector<std::string>{"a.tga", "b.tga", "c.tga"}));
  ExpectAtRest();

  // Kept for the next start, and used by the next run: beside each input, at 20.
  const SettingsStore stored(work / "config/Vantorel.ini");
  EXPECT_EQ(stored.Get("Text1"), out2);
  EXPECT_EQ(stored.Get("Slider1"), "20");
  EXPECT_EQ(stored.Get("Option2"), "True");
  dialogs.messages.clear();
  Click();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Done."});
  EXPECT_EQ(test::FirstQuantiser(work / "in/b.jpg"), test::QuantiserForQuality(20));
  EXPECT_TRUE(Entries(out2).empty());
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

}  // namespace
}  // namespace vt
