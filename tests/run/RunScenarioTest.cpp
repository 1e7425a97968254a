// "Start Converting" scenarios that hold for every window the run serves, run
// once on each: the run's window of plain parts and the real main window
// (offscreen), both with the embedded converter converting real files in
// temporary folders. What is checked is what a user meets: the messages, the
// list, the bar and the pointer at every pass of the window's events, and the
// files on disk.
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <memory>
#include <ostream>
#include <utility>

#include "../../converter/ExitCodes.h"
#include "Converter.h"
#include "Form1.h"
#include "Main.h"
#include "Paths.h"
#include "RunTestSupport.h"

namespace vt {
namespace {

using test::ClosedFolder;
using test::CommandLineOf;
using test::Entries;
using test::MakeTga;
using test::ScriptedDialogs;
using test::ScriptedWindow;
using test::ShowsPicture;
using test::TempDir;
using test::TgaKind;
using Kind = RowOutcome::Kind;

// The bar as the user sees it: its position and its caption.
using BarState = std::pair<double, std::string>;
const BarState kBarAtRest{0, "Progress Bar"};

// What the window shows at one pass of its events.
struct Moment {
  BarState bar;
  int pointer;
  bool busy;
};

// One window as a user drives it: its list, its output options, the button,
// and what it shows.
class WindowUnderTest {
 public:
  virtual ~WindowUnderTest() = default;
  virtual void Append(const std::string& path) = 0;
  virtual void ClearRows() = 0;
  virtual std::vector<std::string> Rows() = 0;
  virtual void IntoFolder(const std::string& text1) = 0;       // Option1 with this Text1
  virtual void BesideEachInput(const std::string& text1) = 0;  // Option2; Text1 holds text1
  virtual void Click() = 0;                                    // "Start Converting"
  virtual BarState Bar() = 0;
  virtual int Pointer() = 0;
  virtual bool Busy() = 0;
  virtual ScriptedDialogs& Dialogs() = 0;
  virtual bool ProgramEnded() = 0;
  // The run's own record of every click, in the order the runs ended. Only
  // the plain window hands it back; the real one shows it as the message.
  virtual const std::vector<RunReport>* Reports() { return nullptr; }

  std::vector<Moment> moments;  // every pass of the window's events
  std::function<void()> during;  // a user's doings at each pass

 protected:
  void AtEvents() {
    moments.push_back({Bar(), Pointer(), Busy()});
    if (during) during();
  }
};

class PlainWindow : public WindowUnderTest {
 public:
  PlainWindow() {
    settings_.payload = ConverterPayload;
    window_.onEvents = [this] { AtEvents(); };
  }
  void Append(const std::string& path) override { window_.list.Append(path); }
  void ClearRows() override { window_.list.Clear(); }
  std::vector<std::string> Rows() override {
    std::vector<std::string> rows;
    for (int i = 1; i <= window_.list.Count(); ++i) rows.push_back(window_.list.RowText(i));
    return rows;
  }
  void IntoFolder(const std::string& text1) override {
    window_.option1 = true, window_.option2 = false, window_.text1 = text1;
  }
  void BesideEachInput(const std::string& text1) override {
    window_.option1 = false, window_.option2 = true, window_.text1 = text1;
  }
  void Click() override {
    RunReport r = StartConverting(window_, settings_);
    reports_.push_back(std::move(r));
  }
  BarState Bar() override { return {window_.bar.Value(), window_.bar.Text()}; }
  int Pointer() override { return window_.pointer; }
  bool Busy() override { return window_.busy; }
  ScriptedDialogs& Dialogs() override { return window_.dialogs; }
  bool ProgramEnded() override { return false; }
  const std::vector<RunReport>* Reports() override { return &reports_; }

 private:
  ScriptedWindow window_;
  RunSettings settings_;
  std::vector<RunReport> reports_;
};

class NoOpener : public DesktopOpener {
 public:
  void Open(const std::string&) override {}
  bool OpenAndConfirm(const std::string&) override { return false; }
};

class MainWindow : public WindowUnderTest {
 public:
  explicit MainWindow(const TempDir& work) {
    SetApplicationFolder(work / "app");
    form_ = std::make_unique<Form1>(dialogs_, opener_, work / "config/Vantorel.ini",
                                    [] { return 0.5; },
                                    [this](int code) { exits_.push_back(code); });
    form_->Form_Load();
    form_->show();
    exposed = QTest::qWaitForWindowExposed(form_.get());
    startUpReports = dialogs_.reports.size();
    dialogs_.messages.clear();
    // A user's clicks reach the window through its event loop: a timer of no
    // delay fires at each pass of it, as when the run lets the window
    // process its events.
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { AtEvents(); });
    timer_.start();
  }
  ~MainWindow() override {
    timer_.stop();
    form_.reset();
    SetApplicationFolder("");
  }
  void Append(const std::string& path) override { form_->List().Append(path); }
  void ClearRows() override { form_->PushButton6->click(); }
  std::vector<std::string> Rows() override {
    std::vector<std::string> rows;
    for (int i = 1; i <= form_->List().Count(); ++i) rows.push_back(form_->List().RowText(i));
    return rows;
  }
  void IntoFolder(const std::string& text1) override {
    form_->Option1->click();
    form_->Text1->setText(QString::fromStdString(text1));
  }
  void BesideEachInput(const std::string& text1) override {
    form_->Option2->click();
    form_->Text1->setText(QString::fromStdString(text1));
  }
  void Click() override { QTest::mouseClick(form_->PushButton2, Qt::LeftButton); }
  BarState Bar() override { return {form_->ProgressBar1->Value(), form_->ProgressBar1->Text()}; }
  int Pointer() override { return form_->PointerShape(); }
  bool Busy() override { return form_->Busy; }
  ScriptedDialogs& Dialogs() override { return dialogs_; }
  bool ProgramEnded() override { return !exits_.empty(); }

  bool exposed = false;
  size_t startUpReports = 0;

 private:
  ScriptedDialogs dialogs_;
  NoOpener opener_;
  std::vector<int> exits_;
  std::unique_ptr<Form1> form_;
  QTimer timer_;
};

enum class Window { PlainParts, Form1 };
void PrintTo(Window w, std::ostream* os) { *os << (w == Window::PlainParts ? "PlainParts" : "Form1"); }

class RunScenario : public ::testing::TestWithParam<Window> {
 protected:
  void SetUp() override {
    for (const char* folder : {"app", "in", "out"}) ::mkdir((work / folder).c_str(), 0755);
    if (GetParam() == Window::PlainParts) {
      window = std::make_unique<PlainWindow>();
    } else {
      auto form = std::make_unique<MainWindow>(work);
      ASSERT_TRUE(form->exposed);
      EXPECT_EQ(form->startUpReports, 0u);
      window = std::move(form);
    }
  }
  void TearDown() override { window.reset(); }

  std::string Input(const std::string& name, TgaKind kind) {
    const std::string path = work / ("in/" + name);
    test::WriteBytes(path, MakeTga(kind));
    return path;
  }
  const std::vector<std::string>& Messages() { return window->Dialogs().messages; }

  // The states the bar went through, from the first that left its rest.
  std::vector<BarState> BarShown() {
    std::vector<BarState> shown;
    for (const Moment& m : window->moments) {
      if (shown.empty() && m.bar == kBarAtRest) continue;  // the passes before the first row
      if (shown.empty() || shown.back() != m.bar) shown.push_back(m.bar);
    }
    return shown;
  }
  // Busy at every pass of the run, and the hourglass up whenever a row is
  // being worked on: the window kept processing events, and said it was busy.
  void ExpectBusyWithHourglass() {
    ASSERT_FALSE(window->moments.empty()) << "the window processed no events during the run";
    for (const Moment& m : window->moments) {
      const bool rowShown = m.bar.second.starts_with("Processing: ");
      if (!m.busy || (rowShown && m.pointer != kPointerHourglass)) {
        ADD_FAILURE() << "at \"" << m.bar.second << "\": busy " << m.busy << ", pointer "
                      << m.pointer;
        return;
      }
    }
  }
  // The run never got going: no pass of the window's events showed an
  // hourglass or a moving bar.
  void ExpectNothingMoved() {
    for (const Moment& m : window->moments) {
      EXPECT_EQ(m.bar, kBarAtRest);
      EXPECT_EQ(m.pointer, kPointerDefault);
    }
  }
  // The window at rest after a run.
  void ExpectAtRest() {
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(window->Pointer(), kPointerDefault);
    EXPECT_EQ(window->Bar(), kBarAtRest);
    EXPECT_TRUE(Entries(temp.Path()).empty());  // the run's converter folder is gone
    EXPECT_TRUE(window->Dialogs().reports.empty());
    EXPECT_FALSE(window->ProgramEnded());
  }

  TempDir work;
  TempDir temp;
  test::ScopedEnv tempVar{"TEMP", temp.Path()};
  std::unique_ptr<WindowUnderTest> window;
};

TEST_P(RunScenario, ThreeKindsIntoTheChosenFolder) {
  const std::string a = Input("a.tga", TgaKind::TrueColour24BottomUp);
  const std::string b = Input("b.tga", TgaKind::TrueColour32RleTopDown);
  const std::string c = Input("c.TGA", TgaKind::Gray8TopDown);
  for (const auto& p : {a, b, c}) window->Append(p);
  window->IntoFolder(work / "out/");  // a trailing separator is collapsed
  const std::string before = test::ReadBytes(a);
  const std::vector<std::string> rows = window->Rows();

  window->Click();

  EXPECT_EQ(Messages(), std::vector<std::string>{"Done."});
  const std::string out = work / "out";
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_TRUE(ShowsPicture(out + "/a.jpg", TgaKind::TrueColour24BottomUp));
  EXPECT_TRUE(ShowsPicture(out + "/b.jpg", TgaKind::TrueColour32RleTopDown));
  EXPECT_TRUE(ShowsPicture(out + "/c.jpg", TgaKind::Gray8TopDown));
  EXPECT_EQ(test::ReadBytes(a), before);
  EXPECT_EQ(window->Rows(), rows);
  // Each row's share of the bar, and the name of the file it works on.
  EXPECT_EQ(BarShown(), (std::vector<BarState>{{1.0 / 3 * 100, "Processing: a.tga"},
                                               {2.0 / 3 * 100, "Processing: b.tga"},
                                               {100, "Processing: c.TGA"}}));
  ExpectBusyWithHourglass();
  ExpectAtRest();
  if (const auto* reports = window->Reports()) {
    ASSERT_EQ(reports->size(), 1u);
    const RunReport& r = reports->back();
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_FALSE(r.converterPath.empty());
    EXPECT_EQ(r.rows[0].commandLine, CommandLineOf(r, out + "/a.jpg", a));
    EXPECT_EQ(r.rows[2].commandLine, CommandLineOf(r, out + "/c.jpg", c));
  }
}

TEST_P(RunScenario, ThreeKindsBesideEachInputWhateverText1Holds) {
  ::mkdir((work / "in/sub dir").c_str(), 0755);
  const std::string a = Input("sub dir/photo.final.TGA", TgaKind::ColourMapped8BottomUp);
  const std::string b = Input("b", TgaKind::TrueColour32RleTopDown);
  const std::string c = Input("c.tga", TgaKind::Gray8TopDown);
  for (const auto& p : {a, b, c}) window->Append(p);
  window->BesideEachInput(work / "missing");
  const std::vector<std::string> rows = window->Rows();

  window->Click();

  EXPECT_EQ(Messages(), std::vector<std::string>{"Done."});
  EXPECT_TRUE(ShowsPicture(work / "in/sub dir/photo.final.jpg", TgaKind::ColourMapped8BottomUp));
  EXPECT_TRUE(ShowsPicture(work / "in/b.jpg", TgaKind::TrueColour32RleTopDown));
  EXPECT_TRUE(ShowsPicture(work / "in/c.jpg", TgaKind::Gray8TopDown));
  EXPECT_TRUE(Entries(work / "out").empty());
  EXPECT_EQ(window->Rows(), rows);
  EXPECT_EQ(BarShown(), (std::vector<BarState>{{1.0 / 3 * 100, "Processing: photo.final.TGA"},
                                               {2.0 / 3 * 100, "Processing: b"},
                                               {100, "Processing: c.tga"}}));
  ExpectBusyWithHourglass();
  ExpectAtRest();
  if (const auto* reports = window->Reports()) {
    ASSERT_EQ(reports->size(), 1u);
    const RunReport& r = reports->back();
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0].commandLine, CommandLineOf(r, work / "in/sub dir/photo.final.jpg", a));
  }
}

TEST_P(RunScenario, FilesThatCannotBeConvertedAreNamedWhileTheGoodOnesAre) {
  const std::string a = Input("a.tga", TgaKind::TrueColour24BottomUp);
  const std::string broken = work / "in/broken.tga";
  test::WriteBytes(broken, test::MakeTruncatedTga());
  const std::string notTga = work / "in/notes.tga";
  test::WriteText(notTga, "these are notes, not a picture");
  const std::string png = work / "in/photo.tga";  // a PNG under a TGA name
  test::WriteBytes(png, test::ReadBytes(std::string(VT_NOT_TGA_DIR) + "/png.tga"));
  const std::string c = Input("c.tga", TgaKind::ColourMapped8BottomUp);
  const std::string d = Input("d.tga", TgaKind::Gray8TopDown);
  for (const auto& p : {a, broken, work / "in/missing.tga", notTga, png, c, d}) window->Append(p);
  window->IntoFolder(work / "out");
  const std::vector<std::string> rows = window->Rows();

  window->Click();

  EXPECT_EQ(Messages(),
            std::vector<std::string>{
                "Done.\n\n4 of 7 files could not be converted:\n"
                "broken.tga: corrupt or truncated TGA data (pixel data is truncated: 384 of 768 "
                "bytes present)\n"
                "missing.tga: the input file is missing or unreadable (No such file or directory)\n"
                "notes.tga: not a TGA file, or a TGA variant that is not supported (unknown "
                "colour-map type 104)\n"
                "photo.tga: is a PNG image, not a TGA file"});
  // The good ones are there, and nothing half-written for the others.
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "c.jpg", "d.jpg"}));
  EXPECT_TRUE(ShowsPicture(work / "out/a.jpg", TgaKind::TrueColour24BottomUp));
  EXPECT_TRUE(ShowsPicture(work / "out/c.jpg", TgaKind::ColourMapped8BottomUp));
  EXPECT_TRUE(ShowsPicture(work / "out/d.jpg", TgaKind::Gray8TopDown));
  EXPECT_EQ(window->Rows(), rows);  // the run neither removes nor marks rows
  ExpectAtRest();
  if (const auto* reports = window->Reports()) {
    ASSERT_EQ(reports->size(), 1u);
    const RunReport& r = reports->back();
    ASSERT_EQ(r.rows.size(), 7u);
    EXPECT_EQ(r.rows[1].kind, Kind::ConverterError);
    EXPECT_EQ(r.rows[1].result, convert::kExitCorrupt);
  }
}

TEST_P(RunScenario, EmptyListSaysSoAndTouchesNothing) {
  window->Click();

  EXPECT_EQ(Messages(), std::vector<std::string>{"No files added."});
  ExpectNothingMoved();
  ExpectAtRest();  // and no converter was placed
  if (const auto* reports = window->Reports()) {
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_TRUE(reports->back().ran);
  }
}

TEST_P(RunScenario, MissingOutputFolderConvertsNothing) {
  window->Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  test::WriteText(work / "a file", "x");
  for (const std::string& text1 : {std::string(), work / "missing", work / "a file"}) {
    SCOPED_TRACE(text1);
    window->Dialogs().messages.clear();
    window->IntoFolder(text1);

    window->Click();

    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Folder does not exist. Please select another folder."});
    ExpectNothingMoved();
    ExpectAtRest();  // and no converter was placed
  }
  EXPECT_EQ(Entries(work / "in"), std::vector<std::string>{"a.tga"});
  EXPECT_TRUE(Entries(work / "out").empty());
}

// The window processes events while it waits for each converter: a second
// click on the button then, at any point of the run, leaves at once and
// changes nothing.
TEST_P(RunScenario, SecondClickDuringARunLeavesAtOnce) {
  window->Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  window->Append(Input("b.tga", TgaKind::Gray8TopDown));
  window->Append(Input("c.tga", TgaKind::TrueColour32RleTopDown));
  window->IntoFolder(work / "out");
  const std::vector<std::string> rows = window->Rows();
  int clicks = 0;
  window->during = [&] {
    if (!window->Busy()) return;
    ++clicks;
    window->Click();
  };

  window->Click();

  EXPECT_GT(clicks, 3);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Done."});
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_EQ(window->Rows(), rows);
  ExpectAtRest();
  if (const auto* reports = window->Reports()) {
    ASSERT_EQ(reports->size(), static_cast<size_t>(clicks) + 1);
    for (size_t i = 0; i + 1 < reports->size(); ++i) {
      EXPECT_FALSE((*reports)[i].ran);
      EXPECT_TRUE((*reports)[i].message.empty());
    }
    EXPECT_TRUE(reports->back().ran);
  }
}

TEST_P(RunScenario, RowAppendedDuringARunCountsButIsNotConverted) {
  const std::string a = Input("a.tga", TgaKind::TrueColour24BottomUp);
  const std::string b = Input("b.tga", TgaKind::Gray8TopDown);
  const std::string late = Input("late.tga", TgaKind::TrueColour24BottomUp);
  window->Append(a);
  window->Append(b);
  window->IntoFolder(work / "out");
  window->during = [&] {
    // Once the rows are being converted (the run's first events come before
    // it counts them).
    if (window->Rows().size() == 2 && window->Bar().second == "Processing: a.tga")
      window->Append(late);
  };

  window->Click();

  EXPECT_EQ(window->Rows(), (std::vector<std::string>{a, b, late}));
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  // Row 1 of 2 before the append; row 2 of 3 after it.
  EXPECT_EQ(BarShown(), (std::vector<BarState>{{50, "Processing: a.tga"},
                                               {2.0 / 3 * 100, "Processing: b.tga"}}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Done."});
  ExpectAtRest();
  if (const auto* reports = window->Reports()) {
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ(reports->back().rows.size(), 2u);
  }
}

// A folder that exists but takes no new file is refused once, at the start,
// with the system's reason, before anything is placed or converted.
TEST_P(RunScenario, ReadOnlyOutputFolderIsRefusedAtTheStart) {
  ClosedFolder closed(work / "closed");
  if (!closed.Ready()) GTEST_SKIP() << "no way to make a folder refuse writes here";
  window->Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  window->Append(Input("b.tga", TgaKind::Gray8TopDown));
  window->IntoFolder(closed.Path());

  window->Click();

  EXPECT_EQ(Messages(), std::vector<std::string>{"No file can be created in this folder (" +
                                                 closed.Reason() +
                                                 "). Please select another folder.\r\r" +
                                                 closed.Path()});
  EXPECT_TRUE(Entries(closed.Path()).empty());
  ExpectNothingMoved();
  ExpectAtRest();  // and no converter was placed
  if (const auto* reports = window->Reports()) {
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_TRUE(reports->back().rows.empty());
  }
  // Beside each input the chosen folder plays no part.
  window->Dialogs().messages.clear();
  window->BesideEachInput(closed.Path());
  window->Click();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Done."});
  EXPECT_EQ(Entries(work / "in"), (std::vector<std::string>{"a.jpg", "a.tga", "b.jpg", "b.tga"}));
}

// The output folder goes away, or stops taking files, while the run is on:
// the row that finds out fails, the run ends after it with the reason, and
// the rows after it are not tried.
TEST_P(RunScenario, OutputFolderLostMidRunEndsTheRunAfterTheRowThatFoundOut) {
  const std::string out = work / "out";
  const std::string moved = work / "moved";
  struct Case {
    const char* what;
    bool remove;  // else: the folder stays and refuses writes
  } cases[] = {{"moved away", true}, {"closed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.remove) {
      ClosedFolder probe(work / "probe");
      if (!probe.Ready()) {
        std::cout << "no way to make a folder refuse writes here: closed case left out\n";
        continue;
      }
    }
    window->Dialogs().messages.clear();
    ::mkdir(out.c_str(), 0755);
    const std::vector<std::string> names = {"a.tga", "b.tga", "c.tga", "d.tga"};
    std::vector<std::string> inputs;
    for (const std::string& n : names) inputs.push_back(Input(n, TgaKind::Gray8TopDown));
    for (const std::string& p : inputs) window->Append(p);
    window->IntoFolder(out);
    const std::vector<std::string> rows = window->Rows();
    std::optional<ClosedFolder> closed;
    bool lost = false;
    window->during = [&] {
      // Row b's first events come before its converter starts.
      if (lost || window->Bar().second != "Processing: b.tga") return;
      lost = true;
      if (c.remove)
        std::filesystem::rename(out, moved);
      else
        closed.emplace(out);
    };

    window->Click();
    window->during = nullptr;

    ASSERT_TRUE(lost);
    const std::string reason = c.remove ? std::strerror(ENOENT) : ClosedFolder::Reason();
    ASSERT_EQ(Messages().size(), 1u);
    const std::string& m = Messages()[0];
    const std::string head = "Stopped.\n\nThe run ended after b.tga: the output folder " + out +
                             " takes no new file (" + reason + "). 2 files were not tried.\n\n" +
                             "1 of 2 files could not be converted:\nb.tga: " + out + "/b.jpg: ";
    EXPECT_EQ(m.substr(0, head.size()), head) << m;
    EXPECT_EQ(m.find('\n', head.size()), std::string::npos) << m;
    const std::string landed = c.remove ? moved : out;
    EXPECT_EQ(Entries(landed), std::vector<std::string>{"a.jpg"});
    EXPECT_TRUE(ShowsPicture(landed + "/a.jpg", TgaKind::Gray8TopDown));
    EXPECT_EQ(window->Rows(), rows);
    ExpectAtRest();
    if (const auto* reports = window->Reports()) {
      const RunReport& r = reports->back();
      ASSERT_EQ(r.rows.size(), 2u);
      EXPECT_EQ(r.rows[1].result, convert::kExitOutputUnwritable);
      ASSERT_TRUE(r.stop);
      EXPECT_EQ(r.stop->afterRow, 2);
    }
    closed.reset();
    std::filesystem::remove_all(moved);
    std::filesystem::remove_all(out);
    while (!window->Rows().empty()) window->ClearRows();
  }
}

INSTANTIATE_TEST_SUITE_P(BothWindows, RunScenario,
                         ::testing::Values(Window::PlainParts, Window::Form1),
                         [](const auto& info) {
                           return info.param == Window::PlainParts ? "PlainParts" : "Form1";
                         });

}  // namespace
}  // namespace vt
