// The program's command line: what it takes as files, what it refuses, and
// the real program appending them to its window's list.
#include <gtest/gtest.h>

#include <filesystem>

#include "CommandLine.h"
#include "DesktopTestSupport.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A TGA file, a folder tree, and names that look a little like URIs.
    WriteBytes(dir / "one.tga", "x");
    WriteBytes(dir / "a b.tga", "x");
    WriteBytes(dir / "a:b.tga", "x");
    WriteBytes(dir / "-dash.tga", "x");
    WriteBytes(dir / std::string("\xff.tga"), "x");  // not UTF-8
    fs::create_directories(dir / "renders/sub");
    WriteBytes(dir / "renders/top.tga", "x");
    WriteBytes(dir / "renders/sub/deep.png", "x");
    WriteBytes(dir / "renders/~temp.tga", "x");
    fs::create_directories(dir / "more");
    WriteBytes(dir / "more/m.tga", "x");
    fs::create_directories(dir / "home");
  }

  // The real program with the test hook: the rows its list holds once the
  // command line is appended.
  ProgramResult RunApp(const std::vector<std::string>& args) {
    auto env = WindowEnv(dir / "home");
    env[kPrintRowsVariable] = "1";
    return RunProgram(VT_APP_EXE, args, env, dir.Path());
  }

  TempDir dir{"vt-command-line"};
};

TEST_F(CommandLineTest, ItemsBecomeLocalPathsOrAreRefused) {
  const std::string d = dir.Path();
  struct Case {
    std::string arg;
    std::string path;  // empty: refused
  } cases[] = {
      {d + "/one.tga", d + "/one.tga"},
      {d + "//renders/./top.tga", d + "//renders/./top.tga"},  // absolute: as given
      {"one.tga", d + "/one.tga"},  // relative to the current folder
      {"./renders/", d + "/renders/"},
      {".//renders/./sub/../top.tga", d + "/renders/sub/../top.tga"},  // ".." may cross a link: kept
      {"a:b.tga", d + "/a:b.tga"},                                     // a colon alone makes no URI
      {"file://" + d + "/a%20b.tga", d + "/a b.tga"},
      {"FILE://localhost" + d + "/one.tga", d + "/one.tga"},
      {"file://" + d + "/%FF.tga", d + "/\xff.tga"},  // bytes, not text
      {"file://elsewhere" + d + "/one.tga", ""},      // a file on another computer
      {"file:one.tga", ""},
      {"http://localhost" + d + "/one.tga", ""},
      {"https://vantorel.app/one.tga", ""},
      {"smb://server/share/one.tga", ""},
      {"sftp://user@host/one.tga", ""},
      {"missing.tga", ""},
      {"file://" + d + "/missing.tga", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("argument '" + c.arg + "'");
    const CommandLineItems items = ReadCommandLineItems({c.arg}, d);
    EXPECT_EQ(items.usageError, "");
    if (c.path.empty()) {
      EXPECT_TRUE(items.paths.empty());
      ASSERT_EQ(items.refused.size(), 1u);
      EXPECT_NE(items.refused[0].find("left out"), std::string::npos);
      if (!c.arg.empty()) EXPECT_EQ(items.refused[0].rfind(c.arg + ": ", 0), 0u) << items.refused[0];
    } else {
      EXPECT_EQ(items.paths, std::vector<std::string>{c.path});
      EXPECT_TRUE(items.refused.empty());
    }
  }
}

TEST_F(CommandLineTest, OptionsAndTheirEnd) {
  const std::string d = dir.Path();
  // An unknown option ends the reading, whatever came before.
  CommandLineItems items = ReadCommandLineItems({"one.tga", "--bogus", "more"}, d);
  EXPECT_EQ(items.usageError, "unknown option '--bogus'");
  // After "--" a leading '-' is part of a name, and a second "--" is a name too.
  items = ReadCommandLineItems({"one.tga", "--", "-dash.tga", "--"}, d);
  EXPECT_EQ(items.usageError, "");
  EXPECT_EQ(items.paths, (std::vector<std::string>{d + "/one.tga", d + "/-dash.tga"}));
  ASSERT_EQ(items.refused.size(), 1u);
  EXPECT_EQ(items.refused[0].rfind("--: no such file", 0), 0u);
}

TEST_F(CommandLineTest, HelpAndVersionNeedNoDisplay) {
  // With the X11 platform and no display, anything that started the window
  // system would fail.
  std::map<std::string, std::optional<std::string>> env = {
      {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}};
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--version"}, CommandLineVersion()},
      {{"--help"}, CommandLineHelp()},
      {{"-h"}, CommandLineHelp()},
      {{"one.tga", "-platform", "xcb", "--help"}, CommandLineHelp()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramResult r = RunProgram(VT_APP_EXE, c.args, env, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(CommandLineVersion().rfind("vantorel ", 0), 0u);
  EXPECT_EQ(CommandLineHelp().rfind("Usage: vantorel ", 0), 0u);
}

TEST_F(CommandLineTest, TheWindowAppendsTheItemsInTheOrderGiven) {
  const std::string d = dir.Path();
  // The named files (duplicates and non-TGA files included) in the order
  // given, each folder's whole tree where the folder stands, URIs of other
  // computers left out. "one" before "a b" is not how a file manager sorts.
  const ProgramResult r = RunApp({"one.tga", d + "/renders", "http://localhost" + d + "/one.tga",
                                  "file://" + d + "/a%20b.tga", "more/", d + "/one.tga", "missing.tga",
                                  "renders/sub/deep.png"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              d + "/one.tga",
                              d + "/renders/top.tga",
                              d + "/renders/sub/deep.png",
                              d + "/a b.tga",
                              d + "/more/m.tga",
                              d + "/one.tga",
                              d + "/renders/sub/deep.png",
                          }));
  // Two names alone, against the alphabet.
  WriteBytes(dir / "c.tga", "x");
  WriteBytes(dir / "a.tga", "x");
  const ProgramResult ca = RunApp({"c.tga", "a.tga"});
  ASSERT_EQ(ca.exitCode, 0) << ca.err;
  EXPECT_EQ(Lines(ca.out), (std::vector<std::string>{d + "/c.tga", d + "/a.tga"}));
  EXPECT_NE(r.err.find("vantorel: http://localhost" + d + "/one.tga: not a file on this computer"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("vantorel: missing.tga: no such file or folder"), std::string::npos) << r.err;
}

TEST_F(CommandLineTest, NothingToAppendAndBadOptions) {
  // No items: the list stays empty.
  ProgramResult r = RunApp({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Only refused items: the window starts all the same, with nothing in it.
  r = RunApp({"https://vantorel.app/x.tga"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // An unknown option ends the program before the window opens.
  r = RunApp({"one.tga", "--bogus"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vantorel: unknown option '--bogus'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vt::test
