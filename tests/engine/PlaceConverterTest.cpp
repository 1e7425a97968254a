#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "AppError.h"
#include "Converter.h"
#include "Main.h"
#include "TestSupport.h"

namespace vt {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Stands in for the converter: a program that leaves a mark naming itself.
std::vector<unsigned char> MarkingProgram(const std::string& mark) {
  return Bytes("#!/bin/sh\necho " + mark + " > \"$1\"\n");
}

int RunCopy(const std::string& program, const std::string& markFile) {
  test::CountingPump pump;
  Command c(program);
  c.Arg(markFile);
  return RunProcessAndWait(c, 0, nullptr, "", 0, 1, pump);
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

std::string StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream f(all.substr(all.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) f >> field;
  return field;
}

class PlaceConverterTest : public ::testing::Test {
 protected:
  TempDir temp;
  TempDir outside;
  test::ScopedEnv tempVar{"TEMP", temp.Path()};
  const std::vector<unsigned char> payload = MarkingProgram("ours");
};

// Every copy gets a fresh folder of its own: two at once never share, and
// removing one leaves the other whole.
TEST_F(PlaceConverterTest, EveryCopyHasAPrivateFolderOfItsOwn) {
  ConverterCopy a = ConverterCopy::Place(payload);
  ConverterCopy b = ConverterCopy::Place(payload);
  ASSERT_TRUE(a.Placed() && b.Placed());
  EXPECT_NE(a.Folder(), b.Folder());
  for (const ConverterCopy* c : {&a, &b}) {
    EXPECT_EQ(GetFolderFromPath(c->Folder()), temp.Path() + "/");
    EXPECT_TRUE(GetFileNameFromPath(c->Folder()).starts_with(RunFolderPrefix()));
    EXPECT_EQ(c->Path(), c->Folder() + "/vantorel-convert");
    struct stat folder = Lstat(c->Folder());
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    struct stat copy = Lstat(c->Path());
    EXPECT_TRUE(S_ISREG(copy.st_mode));
    EXPECT_EQ(copy.st_mode & 07777, 0700u);
    EXPECT_EQ(test::ReadBytes(c->Path()), std::string(payload.begin(), payload.end()));
    EXPECT_EQ(test::Entries(c->Folder()), std::vector<std::string>{"vantorel-convert"});
  }
  // The random part of the name is not the same twice.
  EXPECT_NE(a.Folder().substr(a.Folder().size() - 6), b.Folder().substr(b.Folder().size() - 6));

  const std::string aFolder = a.Folder();
  a.Remove();
  EXPECT_FALSE(fs::exists(aFolder));
  EXPECT_EQ(test::Entries(temp.Path()).size(), 1u);
  EXPECT_EQ(RunCopy(b.Path(), temp / "mark"), 0);
  EXPECT_EQ(test::ReadBytes(temp / "mark"), "ours\n");
  const std::string bFolder = b.Folder();
  b.Remove();
  EXPECT_FALSE(fs::exists(bFolder));
  EXPECT_EQ(test::Entries(temp.Path()), std::vector<std::string>{"mark"});
}

// A program at the old shared name is neither run, nor replaced, nor deleted.
TEST_F(PlaceConverterTest, NothingFoundInTheTemporaryFolderIsRun) {
  const std::string shared = temp / ("vantorel-" + std::to_string(::geteuid()));
  ::mkdir(shared.c_str(), 0777);
  const std::string planted = "#!/bin/sh\necho planted > \"$1\"\n";
  test::WriteText(shared + "/vantorel-convert", planted, 0755);
  ConverterCopy copy = ConverterCopy::Place(payload);
  EXPECT_EQ(RunCopy(copy.Path(), temp / "mark"), 0);
  EXPECT_EQ(test::ReadBytes(temp / "mark"), "ours\n");
  copy.Remove();
  EXPECT_EQ(test::ReadBytes(shared + "/vantorel-convert"), planted);
}

TEST_F(PlaceConverterTest, SharedTemporaryFolderNeedsTheStickyBit) {
  ASSERT_EQ(::chmod(temp.Path().c_str(), 0777), 0);
  try {
    ConverterCopy::Place(payload);
    ADD_FAILURE() << "placed into a shared folder without the sticky bit";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kPermissionDenied);
  }
  EXPECT_TRUE(test::Entries(temp.Path()).empty());
  ASSERT_EQ(::chmod(temp.Path().c_str(), 01777), 0);
  EXPECT_TRUE(ConverterCopy::Place(payload).Placed());

  test::ScopedEnv missing("TEMP", temp / "missing");
  try {
    ConverterCopy::Place(payload);
    ADD_FAILURE() << "placed into a missing folder";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kPathNotFound);
  }
}

TEST_F(PlaceConverterTest, TightUmaskStillGivesAUsableFolder) {
  mode_t old = ::umask(0777);
  ConverterCopy copy;
  EXPECT_NO_THROW(copy = ConverterCopy::Place(payload));
  ::umask(old);
  EXPECT_EQ(Lstat(copy.Folder()).st_mode & 07777, 0700u);
  EXPECT_EQ(Lstat(copy.Path()).st_mode & 07777, 0700u);
  EXPECT_EQ(RunCopy(copy.Path(), temp / "mark"), 0);
}

// Folders of runs that died (SIGKILL, power loss) go at the next placing;
// living runs' folders, other users' folders, links and anything else stay.
TEST_F(PlaceConverterTest, OnlyFoldersOfGoneRunsAreRemoved) {
  // A living run of this process, holding its folder.
  ConverterCopy running = ConverterCopy::Place(payload);
  // A process that has ended: its id names nobody now (or somebody newer).
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string prefix = RunFolderPrefix();
  const std::string self = std::to_string(::getpid());
  auto make = [&](const std::string& name) {
    const std::string f = temp / name;
    ::mkdir(f.c_str(), 0700);
    test::WriteText(f + "/vantorel-convert", "x", 0700);
    return f;
  };
  const std::string dead = make(prefix + std::to_string(gone) + "-123-abcdef");
  const std::string reused = make(prefix + self + "-1-abcdef");  // our id, an older process
  const std::string living = make(prefix + self + "-" + StartTime(::getpid()) + "-abcdef");
  const std::string otherUser = make("vantorel-" + std::to_string(::geteuid() + 1) + "-run-" +
                                     std::to_string(gone) + "-1-abcdef");
  const std::string unrelated = make("vantorel-keep");
  ::mkdir((outside / "target").c_str(), 0700);
  test::WriteText(outside / "target/file", "keep", 0600);
  const std::string link = temp / (prefix + std::to_string(gone) + "-1-linked");
  ::symlink((outside / "target").c_str(), link.c_str());
  std::string foreign;
  if (::geteuid() == 0) {
    foreign = make(prefix + std::to_string(gone) + "-9-foreign");
    ::chown(foreign.c_str(), 65534, 65534);
  }

  EXPECT_EQ(RemoveStaleRunFolders(), 2);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(reused));
  for (const std::string& kept : {living, otherUser, unrelated, running.Folder()})
    EXPECT_TRUE(fs::is_directory(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::ReadBytes(outside / "target/file"), "keep");
  if (!foreign.empty()) EXPECT_TRUE(fs::is_directory(foreign));
  EXPECT_EQ(RunCopy(running.Path(), temp / "mark"), 0);
}

// A window that closes in the middle of a run ends the program without
// returning to the run: the folders of runs in progress go first.
TEST_F(PlaceConverterTest, FoldersInProgressCanBeRemovedAtOnce) {
  ConverterCopy a = ConverterCopy::Place(payload);
  ConverterCopy b = ConverterCopy::Place(payload);
  RemoveRunFoldersInProgress();
  EXPECT_FALSE(fs::exists(a.Folder()));
  EXPECT_FALSE(fs::exists(b.Folder()));
  EXPECT_TRUE(test::Entries(temp.Path()).empty());
}

}  // namespace
}  // namespace vt
