// The settings store on real files in a temp folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AppError.h"
#include "Settings.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

using test::ReadBytes;

// Makes the missing folders first; WriteBytes throws when the write fails, so a broken setup
// cannot pass for a result.
void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::WriteBytes(p, bytes);
}

// Each test gets its own temp folder, and the settings file's folder does not exist yet, so the
// first write must create it.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { file = dir / "Marlowind" / "Marlowind.ini"; }

  // A second store on the same file: every answer comes from the disk.
  std::optional<std::string> FromDisk(const std::string& key) {
    return SettingsStore(file.string()).Get(key);
  }
  // Full paths of everything beside the settings file; a count of one shows that no temporary or
  // backup file was left there. Throws when the folder is missing.
  std::vector<fs::path> FolderEntries() {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path());
    return names;
  }

  test::TempDir tmp{"vt-settings"};
  // tmp is declared first and so built first, as dir's initializer needs.
  fs::path dir = tmp.Path(), file;
};

// ReadSetting falls back to its default only for a missing key, never for an empty value.
TEST_F(SettingsTest, AbsentAndEmptyStayDifferent) {
  SettingsStore store(file.string());
  EXPECT_EQ(store.Get("Text1"), std::nullopt);  // no file at all
  EXPECT_EQ(store.ReadSetting("Text1", "default"), "default");
  EXPECT_FALSE(fs::exists(file)) << "reading never creates anything";

  store.WriteSetting("Text1", "");
  EXPECT_EQ(FromDisk("Text1"), std::string());
  EXPECT_EQ(store.ReadSetting("Text1", "default"), "");
  EXPECT_EQ(FromDisk("Slider1"), std::nullopt);

  store.WriteSetting("Slider1", "85");
  store.WriteSetting("Slider1", "40");
  EXPECT_EQ(FromDisk("Slider1"), "40");
  // The second write replaced the first line in place; a new file gets a [Vantorel] header and LF
  // line ends.
  EXPECT_EQ(ReadBytes(file), "[Vantorel]\nText1=\nSlider1=40\n");
}

TEST_F(SettingsTest, EveryByteSurvivesUnchanged) {
  SettingsStore store(file.string());
  std::string all;
  for (int b = 1; b <= 255; ++b) all += static_cast<char>(b);
  // Values that break a naive line format: blanks at the ends, comment and escape characters, line
  // breaks, an equals sign, a section header, bytes that are not UTF-8, and text that only looks
  // like an escape.
  std::vector<std::string> values = {all, std::string(all.rbegin(), all.rend()),
                                     std::string("\0mid\0", 5), " lead", "trail ", "  ", "a;b#c",
                                     "back\\slash\\", "line\nfeed\r\n", "=x=", "[Vantorel]",
                                     "\xC3\xA9t\xC3\xA9", "\xFF\xFE", "\xE2\x82", "\\x41"};
  // Every byte also at both ends of a value, where blanks and the like matter.
  for (int b = 1; b <= 255; ++b)
    values.push_back(std::string(1, static_cast<char>(b)) + "mid" + static_cast<char>(b));
  for (const std::string& v : values) {
    store.WriteSetting("Snapshot", v);
    ASSERT_EQ(FromDisk("Snapshot"), v) << "value of " << v.size() << " bytes";
  }
  store.WriteSetting("Text1", "after");  // a neighbour's write keeps it too
  EXPECT_EQ(FromDisk("Snapshot"), values.back());
  // The file stays one line per setting, in valid UTF-8.
  store.WriteSetting("Snapshot", all);
  const std::string text = ReadBytes(file);
  // Header, Snapshot and Text1: the line feeds, CR and 0x80 bytes inside all must be stored in
  // some other form.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x80'), std::string::npos);
}

TEST_F(SettingsTest, WriteKeepsEverythingElseOfTheFile) {
  const std::string before =
      "\xEF\xBB\xBF; written by hand\r\n"
      "[Other]\r\n"
      "Text1=not ours\r\n"
      "\r\n"
      "[vantorel]\r\n"
      "text1 = /old/\r\n"
      "# note\r\n"
      "Extension=tga\r\n"
      "\r\n"
      "[Last]\r\n"
      "x=1\r\n";
  WriteFile(file, before);
  SettingsStore store(file.string());
  // Matches text1 with blanks around the equals sign in [vantorel], not the Text1 of [Other].
  EXPECT_EQ(store.Get("Text1"), "/old/");  // section and key match without regard to case
  store.WriteSetting("Text1", "/new/");
  // Text1 was rewritten in the given case without blanks and with CRLF kept; the new key goes
  // after the section's last setting, before its blank line.
  store.WriteSetting("LastFolder", "/pics");
  EXPECT_EQ(ReadBytes(file),
            "\xEF\xBB\xBF; written by hand\r\n"
            "[Other]\r\n"
            "Text1=not ours\r\n"
            "\r\n"
            "[vantorel]\r\n"
            "Text1=/new/\r\n"
            "# note\r\n"
            "Extension=tga\r\n"
            "LastFolder=/pics\r\n"
            "\r\n"
            "[Last]\r\n"
            "x=1\r\n");
}

TEST_F(SettingsTest, AFileThatCannotBeParsedIsReportedAndNeverRewritten) {
  // A line without an equals sign, an unclosed header, a backslash before q, a \x with one hex
  // digit, and a raw NUL in a value.
  const std::vector<std::string> broken = {
      "[Vantorel]\nthis line means nothing\n",
      "[Vantorel\nText1=a\n",
      "[Vantorel]\nText1=a\\qb\n",
      "[Vantorel]\nText1=\\x4\n",
      std::string("[Vantorel]\nText1=a\0b\n", 22),
  };
  for (const std::string& content : broken) {
    WriteFile(file, content);
    SettingsStore store(file.string());
    try {
      store.Get("Text1");
      ADD_FAILURE() << "parsed: " << content;
    } catch (const AppError& e) {
      EXPECT_NE(e.Description().find("cannot be parsed"), std::string::npos) << e.Description();
      EXPECT_NE(e.Description().find(file.string()), std::string::npos);
    }
    // The refused write must leave the bytes as they were and add no file beside them.
    EXPECT_THROW(store.WriteSetting("Text1", "x"), AppError);
    EXPECT_EQ(ReadBytes(file), content) << "the user's file is kept as it was";
    EXPECT_EQ(FolderEntries().size(), 1u);
  }
}

TEST_F(SettingsTest, AnUnreadableStoreFailsReadsAndWrites) {
  // Three failures: the path names a folder, a parent on the path is a plain file, and the path is
  // empty.
  fs::create_directories(file);  // a folder where the file should be
  SettingsStore store(file.string());
  EXPECT_THROW(store.Get("Text1"), AppError);
  EXPECT_THROW(store.WriteSetting("Text1", "x"), AppError);

  SettingsStore blocked((dir / "plain" / "Marlowind" / "Marlowind.ini").string());
  WriteFile(dir / "plain", "a file, not a folder");
  EXPECT_THROW(blocked.WriteSetting("Text1", "x"), AppError);

  SettingsStore nowhere("");
  EXPECT_THROW(nowhere.Get("Text1"), AppError);
  EXPECT_THROW(nowhere.WriteSetting("Text1", "x"), AppError);
}

TEST_F(SettingsTest, FoldersAreCreatedAndModesKept) {
  SettingsStore store(file.string());
  store.WriteSetting("Text1", "a");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "settings are the user's own";
  ::chmod(file.c_str(), 0644);
  // A rewrite keeps a mode the user set instead of going back to 0600.
  store.WriteSetting("Text1", "b");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SettingsTest, ASymbolicLinkStaysALink) {
  const fs::path real = dir / "dotfiles" / "real.ini";
  WriteFile(real, "[Vantorel]\nText1=a\n");
  fs::create_directories(file.parent_path());
  fs::create_symlink(real, file);
  // The write goes through the link to its target and leaves the link a link.
  SettingsStore(file.string()).WriteSetting("Text1", "b");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadBytes(real), "[Vantorel]\nText1=b\n");
}

TEST_F(SettingsTest, AFailedWriteLeavesThePreviousFile) {
  SettingsStore store(file.string());
  store.WriteSetting("Text1", "kept");
  const std::string before = ReadBytes(file);
  // A child process that may write only small files fails halfway through a
  // large value.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      // Exit code 7 means the store threw AppError, 0 that it claimed success; any other exception
      // aborts the child, which the WIFEXITED check catches.
      SettingsStore(file.string()).WriteSetting("Snapshot", std::string(100000, 'x'));
    } catch (const AppError&) {
      ::_exit(7);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7) << "the write reports its failure";
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(FolderEntries().size(), 1u) << "no temporary file is left behind";
}

TEST_F(SettingsTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  // Values this large make each write long enough to be cut partway.
  const std::string a(300000, 'a'), b(300000, 'b');
  SettingsStore(file.string()).WriteSetting("Snapshot", a);
  // The child writes b, a, b and so on forever; sleeps of 0, 700 and up to 16800 microseconds make
  // SIGKILL land at varying points of a write.
  for (int attempt = 0; attempt < 25; ++attempt) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SettingsStore store(file.string());
      for (int i = 0;; ++i) store.WriteSetting("Snapshot", i % 2 ? a : b);
    }
    ::usleep(static_cast<useconds_t>(attempt * 700));  // a different moment each time
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const auto value = FromDisk("Snapshot");
    // A torn file would give neither value, or throw from the parse.
    ASSERT_TRUE(value == a || value == b) << "attempt " << attempt;
  }
}

}  // namespace
}  // namespace vt
