#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "AppError.h"
#include "Converter.h"
#include "Main.h"
#include "TestSupport.h"

namespace vt {
namespace {

using test::TempDir;

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Stands in for the converter: a program that leaves a mark naming itself.
std::vector<unsigned char> MarkingProgram(const std::string& mark) {
  return Bytes("#!/bin/sh\necho " + mark + " > \"$1\"\n");
}

int RunCopy(const std::string& program, const std::string& markFile) {
  test::CountingPump pump;
  Command c(program);
  c.Arg(markFile);
  return RunProcessAndWait(c, 0, nullptr, "", 0, 1, pump, [](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

class PlaceConverterTest : public ::testing::Test {
 protected:
  TempDir temp;
  TempDir outside;
  test::ScopedEnv tempVar{"TEMP", temp.Path()};
  const std::vector<unsigned char> payload = MarkingProgram("ours");
};

TEST_F(PlaceConverterTest, PathIsTheUsersFolderInTheTemporaryFolder) {
  const std::string folder = temp.Path() + "/vantorel-" + std::to_string(::geteuid());
  EXPECT_EQ(ConverterFolder(), folder);
  EXPECT_EQ(ConverterPath(), folder + "/vantorel-convert");
  EXPECT_FALSE(FolderExists(folder));  // naming it creates nothing
  {
    test::ScopedEnv noTemp("TEMP", std::nullopt);
    test::ScopedEnv tmpdir("TMPDIR", outside.Path());
    EXPECT_EQ(ConverterPath(),
              outside.Path() + "/vantorel-" + std::to_string(::geteuid()) + "/vantorel-convert");
    test::ScopedEnv noTmpdir("TMPDIR", std::nullopt);
    EXPECT_EQ(ConverterPath(), "/tmp/vantorel-" + std::to_string(::geteuid()) + "/vantorel-convert");
  }
}

TEST_F(PlaceConverterTest, FreshCopyIsPrivateExecutableAndExact) {
  const std::string path = PlaceConverter(payload);
  EXPECT_EQ(path, ConverterPath());
  struct stat folder = Lstat(ConverterFolder());
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, ::geteuid());
  struct stat copy = Lstat(path);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(copy.st_mode & 07777, 0700u);
  EXPECT_EQ(test::ReadBytes(path), std::string(payload.begin(), payload.end()));
  EXPECT_EQ(RunCopy(path, temp / "mark"), 0);
  EXPECT_EQ(test::ReadBytes(temp / "mark"), "ours\n");
  // Nothing else is left in the folder.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(ConverterFolder())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(PlaceConverterTest, IdenticalCopyIsUsedUnchanged) {
  const std::string path = PlaceConverter(payload);
  struct stat before = Lstat(path);
  EXPECT_EQ(PlaceConverter(payload), path);
  struct stat after = Lstat(path);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Whatever else sits at the copy's name is replaced before anything runs.
TEST_F(PlaceConverterTest, PlantedFilesAreReplacedNotRun) {
  struct Plant {
    std::string what;
    std::function<void(const std::string& path)> plant;
  };
  const std::string planted = outside / "planted.sh";
  test::WriteText(planted, "#!/bin/sh\necho planted > \"$1\"\n", 0755);
  const std::string payloadText(payload.begin(), payload.end());
  const std::vector<Plant> plants = {
      {"another program", [&](const std::string& p) { test::WriteText(p, test::ReadBytes(planted), 0755); }},
      {"a link to another program", [&](const std::string& p) { ::symlink(planted.c_str(), p.c_str()); }},
      {"a link to an identical program",
       [&](const std::string& p) {
         test::WriteText(outside / "same.sh", payloadText, 0755);
         ::symlink((outside / "same.sh").c_str(), p.c_str());
       }},
      {"our bytes followed by more", [&](const std::string& p) { test::WriteText(p, payloadText + "echo planted > \"$1\"\n", 0755); }},
      {"a shorter program", [&](const std::string& p) { test::WriteText(p, "#!/bin/sh\n", 0755); }},
      {"our bytes, not executable", [&](const std::string& p) { test::WriteText(p, payloadText, 0644); }},
      {"our bytes, writable by others", [&](const std::string& p) { test::WriteText(p, payloadText, 0777); }},
      {"an empty file", [&](const std::string& p) { test::WriteText(p, "", 0755); }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.what);
    ::mkdir(ConverterFolder().c_str(), 0700);
    ::unlink(ConverterPath().c_str());
    ::unlink((temp / "mark").c_str());
    plant.plant(ConverterPath());

    const std::string path = PlaceConverter(payload);
    struct stat copy = Lstat(path);
    EXPECT_TRUE(S_ISREG(copy.st_mode));
    EXPECT_EQ(copy.st_mode & 07777, 0700u);
    EXPECT_EQ(test::ReadBytes(path), payloadText);
    EXPECT_EQ(RunCopy(path, temp / "mark"), 0);
    EXPECT_EQ(test::ReadBytes(temp / "mark"), "ours\n");
  }
  // The planted program itself was never touched.
  EXPECT_EQ(test::ReadBytes(planted), "#!/bin/sh\necho planted > \"$1\"\n");
}

TEST_F(PlaceConverterTest, FoldersNotPrivateToTheUserAreRefused) {
  const std::string folder = ConverterFolder();
  struct Case {
    std::string what;
    std::function<bool()> arrange;  // false: cannot be arranged by this user
  };
  const std::vector<Case> cases = {
      {"open to others", [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0755) == 0; }},
      {"writable by the group", [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0770) == 0; }},
      {"another user's", [&] {
         return ::getuid() == 0 && ::mkdir(folder.c_str(), 0700) == 0 &&
                ::chown(folder.c_str(), 65534, 65534) == 0;
       }},
      {"a link to a private folder", [&] {
         ::mkdir((outside / "private").c_str(), 0700);
         return ::symlink((outside / "private").c_str(), folder.c_str()) == 0;
       }},
      {"a file", [&] { test::WriteText(folder, "x", 0600); return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    if (!c.arrange()) {
      std::cout << "[ skipped ] " << c.what << ": needs root\n";
      continue;
    }
    try {
      PlaceConverter(payload);
      ADD_FAILURE() << "placed the converter";
    } catch (const AppError& e) {
      EXPECT_EQ(e.Number(), err::kPermissionDenied);
      EXPECT_NE(e.Description().find(folder), std::string::npos) << e.Description();
    }
    EXPECT_FALSE(FileExists(folder + "/vantorel-convert"));
    EXPECT_FALSE(FileExists(outside / "private/vantorel-convert"));
  }
}

TEST_F(PlaceConverterTest, SharedTemporaryFolderNeedsTheStickyBit) {
  ASSERT_EQ(::chmod(temp.Path().c_str(), 0777), 0);
  EXPECT_THROW(PlaceConverter(payload), AppError);
  EXPECT_FALSE(FolderExists(ConverterFolder()));
  ASSERT_EQ(::chmod(temp.Path().c_str(), 01777), 0);
  EXPECT_EQ(PlaceConverter(payload), ConverterPath());

  test::ScopedEnv missing("TEMP", temp / "missing");
  try {
    PlaceConverter(payload);
    ADD_FAILURE() << "placed into a missing folder";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kPathNotFound);
  }
}

TEST_F(PlaceConverterTest, TightUmaskStillGivesAUsableFolder) {
  mode_t old = ::umask(0777);
  std::string path;
  EXPECT_NO_THROW(path = PlaceConverter(payload));
  ::umask(old);
  EXPECT_EQ(Lstat(ConverterFolder()).st_mode & 07777, 0700u);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace vt
