// The batch run on a window of plain parts, with the real embedded converter
// converting real files in temporary folders.
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "../../converter/ExitCodes.h"
#include "AddFolder.h"
#include "Converter.h"
#include "Main.h"
#include "Paths.h"
#include "RunTestSupport.h"
#include "Settings.h"

namespace vt {
namespace {

using test::CommandLineOf;
using test::Entries;
using test::MakeTga;
using test::ScriptedWindow;
using test::ShowsPicture;
using test::TempDir;
using test::TgaKind;
using Kind = RowOutcome::Kind;

class RunTest : public ::testing::Test {
 protected:
  RunTest() : tempVar_("TEMP", temp_.Path()) {
    settings.payload = ConverterPayload;
    ::mkdir((work / "in").c_str(), 0755);
    ::mkdir((work / "out").c_str(), 0755);
  }

  std::string Input(const std::string& name, TgaKind kind) {
    const std::string path = work / ("in/" + name);
    test::WriteBytes(path, MakeTga(kind));
    return path;
  }

  RunReport Run() { return StartConverting(window, settings); }

  TempDir temp_;
 public:
  TempDir work;  // made before TEMP points into temp_, so it lies elsewhere
 protected:
  test::ScopedEnv tempVar_;

 public:
  ScriptedWindow window;
  RunSettings settings;
};

TEST(FinalMessage, SaysWhichFilesFailedAndWhy) {
  auto row = [](int n, std::string input, Kind kind, int result = 0) {
    RowOutcome o;
    o.row = n;
    o.input = std::move(input);
    o.kind = kind;
    o.result = result;
    return o;
  };
  EXPECT_EQ(FinalMessage({row(1, "/i/a.tga", Kind::Converted)}), "Done.");
  EXPECT_EQ(FinalMessage({}), "Done.");
  EXPECT_EQ(FinalMessage({row(1, "/i/a.tga", Kind::NotStarted, kStartFailureBase + 53)}),
            "Done.\n\n1 of 1 file could not be converted:\n"
            "a.tga: the converter could not be started (program not found)");

  // Two rows named a.tga: each line then names its file by its full path.
  EXPECT_EQ(FinalMessage({row(1, "/x/a.tga", Kind::ConverterError, 128 + 9),
                          row(2, "/y/a.tga", Kind::ConverterError, 42),
                          row(3, "", Kind::NoInput), row(4, "/i/b.tga", Kind::NoOutputChoice),
                          row(5, "/i/c.tga", Kind::Converted)}),
            "Done.\n\n4 of 5 files could not be converted:\n"
            "/x/a.tga: the converter was ended by signal 9 (Killed)\n"
            "/y/a.tga: the converter failed with exit code 42\n"
            "row 3: its row of the list could not be read\n"
            "b.tga: no output location was selected");

  // Ten are named, the rest counted.
  std::vector<RowOutcome> many;
  for (int i = 1; i <= 13; ++i)
    many.push_back(row(i, "/i/f" + std::to_string(i) + ".tga",
                       i == 7 ? Kind::Converted : Kind::ConverterError, convert::kExitNotTga));
  const std::string text = FinalMessage(many);
  EXPECT_TRUE(text.starts_with("Done.\n\n12 of 13 files could not be converted:\n"));
  EXPECT_NE(text.find("\nf11.tga: not a TGA file"), std::string::npos);
  EXPECT_EQ(text.find("f12.tga"), std::string::npos);
  EXPECT_EQ(text.find("f7.tga"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 10 + 1);
  EXPECT_TRUE(text.ends_with("\nand 2 more"));
}

TEST(FinalMessage, CarriesTheConverterOwnLine) {
  RowOutcome o;
  o.row = 1;
  o.input = "/ro/a.tga";
  o.kind = Kind::ConverterError;
  o.result = convert::kExitOutputUnwritable;
  EXPECT_EQ(FinalMessage({o}), "Done.\n\n1 of 1 file could not be converted:\n"
                               "a.tga: the output file cannot be written");
  o.converterMessage = "cannot create a file in /x/ro: Permission denied";
  EXPECT_EQ(FinalMessage({o}), "Done.\n\n1 of 1 file could not be converted:\n"
                               "a.tga: cannot create a file in /x/ro: Permission denied");
}

TEST(ConverterMessageLine, FirstLineWithoutWhatTheSummarySaysAlready) {
  const std::string in = "/in/a b.tga";
  const std::string longName(400, 'n');
  // 299 ASCII bytes, then a two-byte letter across the cut.
  const std::string accented = std::string(299, 'e') + "\xc3\xa9" + "tail";
  struct Case {
    std::string errorOutput, expected;
  } cases[] = {
      {"", ""},
      {"\n \n", ""},
      {"vantorel-convert: /in/a b.tga: corrupt or truncated TGA data (pixel data is truncated)\n",
       "corrupt or truncated TGA data (pixel data is truncated)"},
      {"vantorel-convert: /out/a.jpg: the output file cannot be written (File too large)\n",
       "/out/a.jpg: the output file cannot be written (File too large)"},
      {"\r\nfirst\r\nsecond\n", "first"},
      {"no newline at the end  ", "no newline at the end"},
      {"/in/a b.tga.bak: not this file's prefix", "/in/a b.tga.bak: not this file's prefix"},
      {longName + "\n", std::string(300, 'n') + "..."},
      {accented, std::string(299, 'e') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorOutput);
    EXPECT_EQ(ConverterMessageLine(c.errorOutput, in), c.expected);
  }
}

// One output folder and the same name in two folders: the later row would
// replace the earlier row's JPEG, so it is named instead and the first JPEG
// stays. The same file listed twice is simply converted twice.
TEST_F(RunTest, SameNameFromTwoFoldersKeepsTheFirstJpegAndNamesTheOther) {
  const std::string a = Input("a.tga", TgaKind::TrueColour24BottomUp);
  ::mkdir((work / "in/sub").c_str(), 0755);
  const std::string other = work / "in/sub/a.tga";
  test::WriteBytes(other, MakeTga(TgaKind::Gray8TopDown));
  for (const auto& p : {a, a, other}) window.list.Append(p);
  window.text1 = work / "out";

  const RunReport r = Run();

  EXPECT_EQ(window.dialogs.messages,
            std::vector<std::string>{"Done.\n\n1 of 3 files could not be converted:\n" + other +
                                     ": not converted, its JPEG would replace the one just "
                                     "made from " + a});
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[1].kind, Kind::Converted);
  EXPECT_EQ(r.rows[2].kind, Kind::OutputTaken);
  EXPECT_EQ(Entries(work / "out"), std::vector<std::string>{"a.jpg"});
  EXPECT_TRUE(ShowsPicture(work / "out/a.jpg", TgaKind::TrueColour24BottomUp));
}

// A file name is bytes. A file whose name is not UTF-8, in a folder whose
// name is not either, goes from the folder scan through the converter's
// command line to a JPEG of the same name, byte for byte.
TEST_F(RunTest, NameOfAnyBytesGoesFromTheFolderScanToItsJpeg) {
  const std::string folder = work / "in/\xe9t\xe9 ctl\x01";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string in = folder + "/bad\xff name?.tga";
  test::WriteBytes(in, MakeTga(TgaKind::TrueColour24BottomUp));
  SettingsStore store(work / "settings.ini");
  InputContext ctx{window.list, window.dialogs, store, window};
  AddFilesFromFolderTree(work / "in", "*.tga", ctx);
  ASSERT_EQ(window.list.Count(), 1);
  EXPECT_EQ(window.list.RowText(1), in);
  window.text1 = work / "out";

  const RunReport r = Run();

  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].kind, Kind::Converted);
  EXPECT_EQ(Entries(work / "out"), std::vector<std::string>{"bad\xff name?.jpg"});
  EXPECT_TRUE(ShowsPicture(work / "out/bad\xff name?.jpg", TgaKind::TrueColour24BottomUp));
}

// Paths are spelled in more than one way (a/../a, a link to the folder). One
// input file listed in several spellings is converted each time; two
// different inputs whose JPEG is one file, however spelled, are not: the
// later one is named and the first JPEG stays.
TEST_F(RunTest, OneFileInTwoSpellingsCountsAsOne) {
  const std::string a = Input("a.tga", TgaKind::TrueColour24BottomUp);
  ::mkdir((work / "in/sub").c_str(), 0755);
  ASSERT_EQ(::symlink((work / "in").c_str(), (work / "link").c_str()), 0);
  for (const auto& p : {a, work / "in/sub/../a.tga", work / "link/a.tga"}) window.list.Append(p);
  window.text1 = work / "out";
  const RunReport same = Run();
  EXPECT_EQ(window.dialogs.messages, std::vector<std::string>{"Done."});
  for (const RowOutcome& o : same.rows) EXPECT_EQ(o.kind, Kind::Converted) << o.input;

  // Beside each input: a.TGA is another file, its JPEG the same a.jpg.
  window.list.Clear();
  window.dialogs.messages.clear();
  window.option1 = false, window.option2 = true;
  const std::string upper = Input("a.TGA", TgaKind::Gray8TopDown);
  const std::string upperSpelled = work / "in/sub/../a.TGA";
  for (const auto& p : {a, work / "link/a.tga", upperSpelled}) window.list.Append(p);
  const RunReport other = Run();
  ASSERT_EQ(other.rows.size(), 3u);
  EXPECT_EQ(other.rows[1].kind, Kind::Converted);
  EXPECT_EQ(other.rows[2].kind, Kind::OutputTaken);
  EXPECT_EQ(window.dialogs.messages,
            std::vector<std::string>{"Done.\n\n1 of 3 files could not be converted:\na.TGA: not "
                                     "converted, its JPEG would replace the one just made from " +
                                     work / "link/a.tga"});
  EXPECT_TRUE(ShowsPicture(work / "in/a.jpg", TgaKind::TrueColour24BottomUp));
  EXPECT_TRUE(FileExists(upper));
}

// A parent that leaves SIGCHLD ignored makes the kernel reap every converter
// at once: no row's result can be read, so none may count as converted.
TEST_F(RunTest, UnreadableResultIsLostNotConverted) {
  window.list.Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  window.list.Append(Input("b.tga", TgaKind::Gray8TopDown));
  window.text1 = work / "out";
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  const RunReport r = Run();
  ::sigaction(SIGCHLD, &old, nullptr);

  ASSERT_EQ(r.rows.size(), 2u);
  for (const RowOutcome& o : r.rows) EXPECT_EQ(o.kind, Kind::Lost) << o.input;
  EXPECT_EQ(window.dialogs.messages,
            std::vector<std::string>{"Done.\n\n2 of 2 files could not be converted:\n"
                                     "a.tga: the converter's result could not be read\n"
                                     "b.tga: the converter's result could not be read"});
}

// Output choice, folder and quality are read again for every row.
TEST_F(RunTest, ChangesDuringARunTakeEffectFromTheNextRow) {
  const std::string a = Input("a.tga", TgaKind::TrueColour24BottomUp);
  const std::string b = Input("b.tga", TgaKind::Gray8TopDown);
  const std::string c = Input("c.tga", TgaKind::TrueColour32RleTopDown);
  for (const auto& p : {a, b, c}) window.list.Append(p);
  window.text1 = work / "out";
  ::mkdir((work / "out2").c_str(), 0755);
  // The first events of a row come before its output is chosen; the later
  // ones while its converter runs. Changes are made in the latter.
  std::map<std::string, int> eventsPerCaption;
  window.onEvents = [&] {
    const std::string caption = window.bar.Text();
    if (++eventsPerCaption[caption] != 2) return;
    if (caption == "Processing: a.tga") window.option1 = false, window.option2 = true;
    if (caption == "Processing: b.tga") {
      window.option1 = true, window.option2 = false;
      window.text1 = work / "out2";
      window.slider1 = 40;
    }
  };

  const RunReport r = Run();

  EXPECT_EQ(r.rows[0].commandLine, CommandLineOf(r, work / "out/a.jpg", a));
  EXPECT_EQ(r.rows[1].commandLine, CommandLineOf(r, work / "in/b.jpg", b));
  EXPECT_EQ(r.rows[2].commandLine, CommandLineOf(r, work / "out2/c.jpg", c, 40));
  EXPECT_TRUE(ShowsPicture(work / "out/a.jpg", TgaKind::TrueColour24BottomUp));
  EXPECT_TRUE(ShowsPicture(work / "in/b.jpg", TgaKind::Gray8TopDown));
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;  // at quality 40 the colours ring too much to compare
  EXPECT_TRUE(test::DecodeJpeg(work / "out2/c.jpg", w, h, rgb) && w == 16 && h == 16);
}

// A second window starts its run while the first one's is going on (here:
// from the first run's own events, while its converter runs). Each has its
// own copy, so the second run's end takes nothing from the first: no row of
// either is lost.
TEST_F(RunTest, TwoRunsAtOnceLoseNoRow) {
  for (const char* name : {"a.tga", "b.tga", "c.tga"}) window.list.Append(Input(name, TgaKind::TrueColour24BottomUp));
  window.text1 = work / "out";
  ::mkdir((work / "out2").c_str(), 0755);
  ScriptedWindow second;
  for (const char* name : {"d.tga", "e.tga"}) second.list.Append(Input(name, TgaKind::Gray8TopDown));
  second.text1 = work / "out2";
  std::vector<RunReport> inner;
  std::vector<std::string> foldersDuringBoth;
  second.onEvents = [&] {
    if (foldersDuringBoth.empty() && second.bar.Text() == "Processing: e.tga")
      foldersDuringBoth = Entries(TempFolder());
  };
  window.onEvents = [&] {
    if (inner.empty() && window.bar.Text() == "Processing: a.tga") inner.push_back(StartConverting(second, settings));
  };

  const RunReport first = Run();

  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(foldersDuringBoth.size(), 2u);
  EXPECT_NE(inner[0].converterPath, first.converterPath);
  EXPECT_EQ(second.dialogs.messages, std::vector<std::string>{"Done."});
  EXPECT_EQ(window.dialogs.messages, std::vector<std::string>{"Done."});
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_EQ(Entries(work / "out2"), (std::vector<std::string>{"d.jpg", "e.jpg"}));
  EXPECT_TRUE(ShowsPicture(work / "out/c.jpg", TgaKind::TrueColour24BottomUp));
  EXPECT_TRUE(Entries(TempFolder()).empty());
}

// A program at the old shared place of the copy is neither run nor removed.
TEST_F(RunTest, ProgramPlantedInTheTemporaryFolderIsNeverRun) {
  window.list.Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  window.text1 = work / "out";
  const std::string shared = TempFolder() + "/vantorel-" + std::to_string(::geteuid());
  ::mkdir(shared.c_str(), 0777);
  ::chmod(shared.c_str(), 0777);
  const std::string planted = "#!/bin/sh\ntouch \"" + work.Path() + "/ran\"\n";
  test::WriteText(shared + "/vantorel-convert", planted, 0755);

  const RunReport r = Run();

  EXPECT_EQ(window.dialogs.messages, std::vector<std::string>{"Done."});
  EXPECT_TRUE(window.dialogs.reports.empty());
  EXPECT_FALSE(FileExists(work / "ran"));
  EXPECT_EQ(test::ReadBytes(shared + "/vantorel-convert"), planted);
  EXPECT_TRUE(ShowsPicture(work / "out/a.jpg", TgaKind::TrueColour24BottomUp));
  EXPECT_EQ(Entries(TempFolder()), std::vector<std::string>{"vantorel-" + std::to_string(::geteuid())});
}

// A step that fails inside a row is reported and the run goes on; the row
// then runs nothing, so the previous row's JPEG is never overwritten.
TEST_F(RunTest, FailedStepInARowLeavesThePreviousOutputAlone) {
  window.list.Append(Input("a.tga", TgaKind::TrueColour24BottomUp));
  window.list.Append(Input("b.tga", TgaKind::Gray8TopDown));
  window.text1 = work / "out";
  window.failText1OnRead = 3;  // 106, row 1's 132, row 2's 132

  const RunReport r = Run();

  ASSERT_EQ(window.dialogs.reports.size(), 1u);
  EXPECT_EQ(window.dialogs.reports[0].line, 132);
  EXPECT_EQ(window.dialogs.reports[0].description, "Type mismatch");
  EXPECT_EQ(r.rows[1].kind, Kind::NotPrepared);
  EXPECT_TRUE(ShowsPicture(work / "out/a.jpg", TgaKind::TrueColour24BottomUp));
  EXPECT_EQ(Entries(work / "out"), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(window.dialogs.messages,
            std::vector<std::string>{"Done.\n\n1 of 2 files could not be converted:\n"
                                     "b.tga: the conversion could not be prepared"});
  EXPECT_FALSE(window.busy);
  EXPECT_TRUE(Entries(TempFolder()).empty());
}

}  // namespace
}  // namespace vt
