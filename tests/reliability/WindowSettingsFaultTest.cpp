// The real main window (offscreen) starting on a damaged or unwritable
// settings file: it comes up whole, shows what can be read (defaults for the
// rest), reports what failed, and never replaces the user's file with a
// worse one, neither at start-up (whose restore writes values back) nor when
// an option changes afterwards.
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "AppError.h"
#include "ErrorTrap.h"
#include "Form1.h"
#include "Paths.h"
#include "ReliabilitySupport.h"
#include "Settings.h"

namespace vt::rel {
namespace {

// Stands in for the window's dialogs: every question gets "no" or an empty answer, and each
// message and error report is recorded so a test can check what the user would have been told.
class Answers : public Dialogs {
 public:
  void Message(const std::string& t) override { messages.push_back(t); }
  bool AskYesNo(const std::string&) override { return false; }
  std::string InputBox(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&, const std::string&,
                                     const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string&, const std::string&) override { return {}; }
  // Reports are kept as their formatted text; the tests only check whether any were added.
  void ShowErrorReport(const std::string& d, const std::string& l, int line) override {
    reports.push_back(ErrorReportText(d, l, line));
  }
  std::vector<std::string> messages, reports;
};

// Lets the window run without opening anything on the desktop; confirmation is always refused.
class NoOpener : public DesktopOpener {
 public:
  void Open(const std::string&) override {}
  bool OpenAndConfirm(const std::string&) override { return false; }
};

// These values differ from the window's defaults (quality 85, Option1 checked, as the garbage test
// shows), so a test can tell stored values from defaults.
const std::string kGood =
    "[Vantorel]\n"
    "Option1=False\n"
    "Option2=True\n"
    "Text1=/srv/photos/out/\n"
    "Slider1=40\n";

class WindowSettings : public ::testing::Test {
 protected:
  // Each test gets its own settings folder and application folder inside the temporary tree.
  void SetUp() override {
    fs::create_directories(folder);
    fs::create_directories(work / "app");
    SetApplicationFolder(work / "app");
  }
  // The window is destroyed before the application folder is cleared, so it never runs without the
  // folder it was started with.
  void TearDown() override {
    form.reset();
    SetApplicationFolder("");
  }
  // Calling this again replaces the previous window, which is destroyed first; Form_Load runs
  // before show, and its restore writes values back to the file.
  Form1& Start() {
    form = std::make_unique<Form1>(answers, opener, file, [] { return 0.5; }, [](int) {});
    form->Form_Load();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return *form;
  }
  // The window is whole: title set, a quality in range, at most one option.
  void ExpectWhole(Form1& f) {
    EXPECT_EQ(f.windowTitle(), "Vantorel");
    // The quality must be a usable value even when none could be read.
    EXPECT_TRUE(f.Slider1->value() >= 1 && f.Slider1->value() <= 100);
    EXPECT_FALSE(f.Option1->isChecked() && f.Option2->isChecked());
  }
  void ExpectStoredValuesShown(Form1& f) {
    EXPECT_EQ(f.Slider1->value(), 40);
    EXPECT_TRUE(f.Option2->isChecked());
    EXPECT_EQ(f.Text1->text().toStdString(), "/srv/photos/out/");
  }

  TempDir work{"vt-winset"};
  const std::string folder = work / "config/Marlowind";
  const std::string file = folder + "/Marlowind.ini";
  Answers answers;
  NoOpener opener;
  std::unique_ptr<Form1> form;
};

TEST_F(WindowSettings, GarbageGivesDefaultsReportsAndStaysAsItWas) {
  // The explicit length keeps the embedded NUL bytes, which would otherwise end the string; 3000
  // bytes of 0xfe follow.
  const std::string garbage = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(3000, '\xfe');
  WriteBytes(file, garbage);
  Form1& f = Start();
  ExpectWhole(f);
  EXPECT_EQ(f.Slider1->value(), 85);
  EXPECT_TRUE(f.Option1->isChecked());
  EXPECT_FALSE(answers.reports.empty());
  // Moving the slider triggers a save, which must leave the unreadable file byte for byte as it
  // was and leave no temporary file.
  f.Slider1->setValue(50);
  EXPECT_EQ(ReadBytes(file), garbage);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"Marlowind.ini"});
}

TEST_F(WindowSettings, TruncatedFileNeverLosesWhatSurvived) {
  // The file here is 72 bytes, so the cuts run 1, 4, …, 70 and never give an empty or whole file.
  for (std::size_t cut = 1; cut < kGood.size(); cut += 3) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string part = kGood.substr(0, cut);
    WriteBytes(file, part);
    // Cleared on each pass so that only this start-up's reports are counted.
    answers.reports.clear();
    Form1& f = Start();
    ExpectWhole(f);
    const std::string now = ReadBytes(file);
    bool parses = true;
    try {
      // A fresh store reads the file as start-up left it; if that fails, the file must still be
      // the cut text.
      SettingsStore(file).Get("Slider1");
    } catch (const AppError&) {
      parses = false;
    }
    if (!parses) {
      EXPECT_FALSE(answers.reports.empty()) << "an unreadable file was not reported";
      EXPECT_EQ(now, part) << "an unreadable file was rewritten";
      continue;
    }
    // Whole lines that were there are there still (values written back by
    // start-up replace only their own line).
    for (const char* line : {"[Vantorel]\n", "Option1=False\n", "Option2=True\n", "Text1=/srv/photos/out/\n"}) {
      if (part.find(line) != std::string::npos) EXPECT_NE(now.find(line), std::string::npos) << line;
    }
    // A cut at 70 leaves "Slider1=4", so the quality is checked only when "Slider1=40" survived in
    // full.
    if (part.find("Slider1=40") != std::string::npos) EXPECT_EQ(f.Slider1->value(), 40);
  }
}

TEST_F(WindowSettings, ReadOnlySettingsFolderShowsTheStoredChoicesAndKeepsThem) {
  VT_NEED_PRIVATE_MOUNTS();
  WriteBytes(file, kGood);
  std::string why;
  auto ro = ScopedMount::ReadOnly(folder, &why);
  if (!ro) GTEST_SKIP() << why;
  Form1& f = Start();
  ExpectStoredValuesShown(f);
  // Start-up's write-back may already have reported failures, so only later reports count.
  const std::size_t atStart = answers.reports.size();
  f.Slider1->setValue(70);
  // A second save attempt, from another control.
  f.Option1->click();
  EXPECT_GT(answers.reports.size(), atStart) << "a failed save was not reported";
  EXPECT_EQ(ReadBytes(file), kGood);
}

TEST_F(WindowSettings, FullDiskShowsTheStoredChoicesAndKeepsThem) {
  VT_NEED_PRIVATE_MOUNTS();
  std::string why;
  auto full = ScopedMount::Tmpfs(folder, 8, "", &why);
  if (!full) GTEST_SKIP() << why;
  WriteBytes(file, kGood);
  {
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    // At most 16 blocks of 4096 bytes; the loop stops as soon as the stream fails.
    for (int i = 0; i < 16 && filler; ++i) filler << block;
  }
  Form1& f = Start();
  ExpectStoredValuesShown(f);
  const std::size_t atStart = answers.reports.size();
  // A long folder name needs room the disk does not have.
  f.Text1->setText(QString::fromStdString("/" + std::string(6000, 'p')));
  EXPECT_GT(answers.reports.size(), atStart) << "a failed save was not reported";
  EXPECT_EQ(ReadBytes(file), kGood);
  // The filler stays and no temporary file is left beside the settings file.
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"Marlowind.ini", "filler"}));
}

}  // namespace
}  // namespace vt::rel
