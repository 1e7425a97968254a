// The sample record at start-up and the button that loads it.
#include "AddFolder.h"
#include "DesktopOpen.h"
#include "InputTestSupport.h"
#include "support/TestSupport.h"
#include "Samples.h"

namespace vt::test {
namespace {

class Samples : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    app = Folder("app");
    SetApplicationFolder(app);
  }
  std::string Sample(const std::string& name) { return File("app/Samples/" + name); }
  void Press(bool yes = false) {
    dialogs.yesNo.push_back(yes);
    LoadSampleFiles(*ctx, opener);
  }
  std::string app;
  RecordingOpener opener;
};

const char* kQuestion =
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?";

TEST(Scramble, KeyArithmeticAndRoundTrip) {
  EXPECT_EQ(ScrambleText("\xfa", "x"), "\x73");  // 250 + 120 - 255 = 115
  EXPECT_EQ(UnscrambleText("\x73", "x"), "\xfa");
  EXPECT_EQ(ScrambleText("A", "x"), "\xb9");      // 65 + 120 = 185
  EXPECT_EQ(UnscrambleText("\xb9", "x"), "A");
  EXPECT_EQ(ScrambleText("aaaaaaaaa", "tolvaret"),
            std::string({'\xd5', '\xd0', '\xcd', '\xd7', '\xc2', '\xd3', '\xc6', '\xd5', '\xd5'}));

  // Every byte 1..255 under every key position survives, and no scrambled byte is 0.
  std::string all;
  for (int round = 0; round < 8; ++round)
    for (int c = 1; c <= 255; ++c) all.push_back(static_cast<char>(c));
  const std::string scrambled = ScrambleText(all, kSnapshotKey);
  EXPECT_EQ(scrambled.size(), all.size());
  EXPECT_EQ(scrambled.find('\0'), std::string::npos);
  EXPECT_EQ(UnscrambleText(scrambled, kSnapshotKey), all);

  RecordingWindow pump;
  ScrambleText("12345", kSnapshotKey, &pump);
  EXPECT_EQ(pump.events, 5);
}

TEST(Scramble, LongerThan32767CharactersOverflows) {
  EXPECT_NO_THROW(ScrambleText(std::string(32767, 'a'), kSnapshotKey));
  try {
    UnscrambleText(std::string(32768, 'a'), kSnapshotKey);
    FAIL() << "no overflow";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kOverflow);
  }
}

TEST_F(Samples, ScrambledRecordSurvivesTheSettingsFile) {
  std::string all;
  for (int c = 1; c <= 255; ++c) all.push_back(static_cast<char>(c));
  const std::string scrambled = ScrambleText(all, kSnapshotKey);
  settings->WriteSetting("Snapshot", scrambled);
  SettingsStore reopened(settings->FilePath());
  EXPECT_EQ(reopened.ReadSetting("Snapshot", ""), scrambled);
}

TEST_F(Samples, FirstStartRecordsAndTheButtonLoadsOnce) {
  Sample("a.tga");
  Sample("b.tga");
  Sample("c.tga");
  CheckSampleRecord(*settings, window);
  const std::vector<std::string> names = GetFilesInFolder(app + "/Samples", "*.*");
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> paths;
  std::string record;
  for (const auto& n : names) {
    paths.push_back(app + "/Samples/" + n);
    record += (record.empty() ? "" : "|") + paths.back();
  }
  EXPECT_EQ(settings->Get("Snapshot"), ScrambleText(record, kSnapshotKey));

  // A later file and a later start change nothing recorded.
  Sample("d-result.jpg");
  CheckSampleRecord(*settings, window);
  EXPECT_EQ(settings->Get("Snapshot"), ScrambleText(record, kSnapshotKey));

  Press();
  EXPECT_EQ(rows.Texts(), paths);
  Press();
  EXPECT_EQ(rows.Texts(), paths);
  EXPECT_EQ(dialogs.questions, (std::vector<std::string>{kQuestion, kQuestion}));

  // A removed row comes back at the end; a deleted sample stays away.
  rows.RemoveAt(1);
  fs::remove(paths[1]);
  Press();
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{paths[1], paths[2], paths[0]}));
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(Samples, EmptyFolderIsRecordedAgainAtTheNextStart) {
  Folder("app/Samples");
  CheckSampleRecord(*settings, window);
  EXPECT_EQ(settings->Get("Snapshot"), "");
  Press();
  EXPECT_TRUE(rows.Texts().empty());
  EXPECT_EQ(dialogs.questions.size(), 1u);

  const std::string late = Sample("late.tga");
  CheckSampleRecord(*settings, window);
  Press();
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{late}));
}

TEST_F(Samples, NoRecordStillAsksAndYesOpensTheFolder) {
  Press(true);
  EXPECT_TRUE(rows.Texts().empty());
  EXPECT_EQ(dialogs.questions, (std::vector<std::string>{kQuestion}));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{app + "/Samples"}));
  EXPECT_TRUE(dialogs.messages.empty());
  // An opener that fails: the user hears so, and where the folder is.
  opener.fail = true;
  Press(true);
  EXPECT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(dialogs.messages,
            (std::vector<std::string>{"The folder could not be opened:\r\r" + app + "/Samples"}));
  // No is no: nothing opened, nothing said.
  Press(false);
  EXPECT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.reports.empty());
}

// The desktop's real opener, played by small programs: one that is not
// there, one that fails as xdg-open does without a handler or a desktop,
// one that succeeds and one that keeps running (a file manager it started
// in the foreground). Only the first two make the window say anything.
TEST_F(Samples, YesWithNoWorkingOpenerSaysTheFolderCouldNotBeOpened) {
  const std::string bin = Folder("bin");
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = bin + "/" + name;
    WriteBytes(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  };
  const std::string notOpened = "The folder could not be opened:\r\r" + app + "/Samples";
  struct Case {
    std::string program;
    bool said;
  } cases[] = {
      {bin + "/not-installed", true},
      {script("no-handler", "echo \"$1\" > " + bin + "/asked; exit 3"), true},
      {script("opens", "exit 0"), false},
      {script("stays", "exec sleep 2"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    dialogs.messages.clear();
    XdgDesktopOpener real(c.program, 300);
    dialogs.yesNo.push_back(true);
    LoadSampleFiles(*ctx, real);
    EXPECT_EQ(dialogs.messages, c.said ? std::vector<std::string>{notOpened} : std::vector<std::string>{});
  }
  EXPECT_EQ(ReadBytes(bin + "/asked"), app + "/Samples\n") << "the opener was given the folder";
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(Samples, UnreadableSnapshotIsReportedUnderTheButton) {
  settings->WriteSetting("Snapshot", ScrambleText(std::string(32767, 'a'), kSnapshotKey) + "x");
  Press();
  ASSERT_EQ(dialogs.reports.size(), 1u);
  EXPECT_EQ(dialogs.reports[0].location, "in Orvandel2021/08/31.Form1.PushButton7_Click ");
  EXPECT_EQ(dialogs.questions.size(), 1u);  // goes on to the question
}

}  // namespace
}  // namespace vt::test
