// The converter's output cannot be written, or stops being writable while the
// JPEG is on its way to disk. Each case is a real condition: a path through a
// plain file, a read-only mount, a full file system, the file-size limit, the
// output folder removed or replaced while the file is open, and SIGKILL in
// the middle of the write. Whatever happens, no partial JPEG may exist
// afterwards (neither under the output name nor as a leftover temporary file)
// and the input keeps its bytes and its modification time.
#include <signal.h>
#include <sys/resource.h>

#include <functional>

#include "ExitCodes.h"
#include "Process.h"
#include "ReliabilitySupport.h"

namespace vt::rel {
namespace {

using namespace vt::convert;

// The file-size limit of this process, lowered for a while; children started
// meanwhile inherit it, as they would from a shell's ulimit -f.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~ScopedFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

struct Condition {
  std::string output;               // the -o argument
  std::string folder;               // where a stray file would appear
  std::vector<std::string> before;  // what that folder held before the run
  std::string skip;                 // why the condition cannot be made here
  std::optional<ScopedMount> mount;
  std::unique_ptr<ScopedFileSizeLimit> limit;
};

struct OutputCase {
  const char* name;
  int expectedExit;
  std::function<void(TempDir&, Condition&)> make;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const OutputCase kOutputCases[] = {
    {"PathThroughPlainFile", kExitOutputUnwritable,
     [](TempDir& dir, Condition& s) {
       WriteBytes(dir / "not-a-folder", "plain file");
       s.folder = dir / "not-a-folder";
       s.output = s.folder + "/photo.jpg";
     }},
    {"MissingFolder", kExitOutputUnwritable,
     [](TempDir& dir, Condition& s) {
       s.folder = dir / "gone";
       s.output = s.folder + "/photo.jpg";
     }},
    {"OutputIsAFolder", kExitOutputUnwritable,
     [](TempDir& dir, Condition& s) {
       fs::create_directory(dir / "photo.jpg");
       WriteBytes(dir / "photo.jpg/keep.txt", "keep");
       s.folder = dir / "photo.jpg";
       s.output = dir / "photo.jpg";
     }},
    {"OutputIsTheInput", kExitSameFile,
     [](TempDir& dir, Condition& s) {
       s.folder = dir / "in";
       s.output = dir / "in/photo.tga";
     }},
    {"ReadOnlyFileSystem", kExitOutputUnwritable,
     [](TempDir& dir, Condition& s) {
       if (!(s.skip = PrivateMountNamespace()).empty()) return;
       fs::create_directory(dir / "ro");
       WriteBytes(dir / "ro/old.jpg", "an older result");
       s.mount = ScopedMount::ReadOnly(dir / "ro", &s.skip);
       s.folder = dir / "ro";
       s.output = s.folder + "/photo.jpg";
     }},
    {"FullFileSystem", kExitOutputUnwritable,
     [](TempDir& dir, Condition& s) {
       if (!(s.skip = PrivateMountNamespace()).empty()) return;
       fs::create_directory(dir / "full");
       s.mount = ScopedMount::Tmpfs(dir / "full", 64, "", &s.skip);
       s.folder = dir / "full";
       s.output = s.folder + "/photo.jpg";
     }},
    // exFAT has no unnamed files, so the converter writes a named temporary
    // file there; full, that file must go again.
    {"FullExFatFileSystem", kExitOutputUnwritable,
     [](TempDir& dir, Condition& s) {
       if (!(s.skip = PrivateMountNamespace()).empty()) return;
       fs::create_directory(dir / "fat");
       s.mount = ScopedMount::ExFat(dir / "fat", dir / "fat.img", 1024, &s.skip);
       if (s.mount) WriteBytes(dir / "fat/old.jpg", "an older result");
       s.folder = dir / "fat";
       s.output = s.folder + "/photo.jpg";
     }},
    {"FileSizeLimit", kExitOutputUnwritable,
     [](TempDir& dir, Condition& s) {
       fs::create_directory(dir / "limited");
       s.folder = dir / "limited";
       s.output = s.folder + "/photo.jpg";
       // A shell's `ulimit -f` leaves SIGXFSZ at its default, which ends the
       // writer at the limit unless it handles the signal.
       ::signal(SIGXFSZ, SIG_DFL);
       s.limit = std::make_unique<ScopedFileSizeLimit>(64 * 1024);
       if (!s.limit->ok()) s.skip = "cannot lower RLIMIT_FSIZE";
     }},
};

class OutputFault : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFault, NoPartialJpegAndInputUntouched) {
  VT_NEED_CONVERTER();
  const OutputCase& c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "in");
  const std::string input = dir / "in/photo.tga";
  // About 2 MB of JPEG at quality 95: far more than the 64 KiB the small
  // file systems and the size limit allow.
  WriteBytes(input, MakeTga(1200, 800));
  const Snapshot inputBefore = Snap(input);

  Condition s;
  c.make(dir, s);
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  s.before = Entries(s.folder);
  std::vector<Snapshot> folderBefore;
  for (const auto& name : s.before) folderBefore.push_back(Snap(s.folder + "/" + name));

  std::string err;
  const int code = RunConverter(input, s.output, 95, &err);
  s.limit.reset();

  EXPECT_EQ(code, c.expectedExit) << err;
  EXPECT_NE(err.find(s.output), std::string::npos) << "the message names the output: " << err;
  EXPECT_EQ(Entries(s.folder), s.before) << "a file was left in " << s.folder;
  for (std::size_t i = 0; i < s.before.size(); ++i)
    EXPECT_EQ(Snap(s.folder + "/" + s.before[i]), folderBefore[i]) << s.before[i] << " changed";
  EXPECT_EQ(Snap(input), inputBefore) << "the input changed";
  EXPECT_EQ(Entries(dir / "in"), std::vector<std::string>{"photo.tga"});
}

INSTANTIATE_TEST_SUITE_P(Conditions, OutputFault, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where unnamed files are missing, the named temporary file the converter
// writes instead becomes the output and leaves nothing else behind.
TEST(ExFatOutput, ConvertsThroughANamedTemporaryFile) {
  VT_NEED_CONVERTER();
  VT_NEED_PRIVATE_MOUNTS();
  TempDir dir;
  fs::create_directory(dir / "fat");
  std::string why;
  auto mount = ScopedMount::ExFat(dir / "fat", dir / "fat.img", 4096, &why);
  if (!mount) GTEST_SKIP() << why;
  const std::string input = dir / "photo.tga";
  WriteBytes(input, MakeTga(64, 48));
  WriteBytes(dir / "fat/photo.jpg", "an older result");
  std::string err;
  EXPECT_EQ(RunConverter(input, dir / "fat/photo.jpg", 85, &err), kExitOk) << err;
  EXPECT_TRUE(IsWholeJpeg(ReadBytes(dir / "fat/photo.jpg")));
  EXPECT_EQ(Entries(dir / "fat"), std::vector<std::string>{"photo.jpg"});
}

// What happens to the converter, or around it, once the output file is open.
enum class MidWrite { Kill, RemoveFolder, ReplaceFolderByFile };

struct MidWriteResult {
  bool caught = false;  // the event happened while the output file was open
  int exitCode = 0;
};

// Starts the converter and watches its open files; the moment one lies in
// outFolder the JPEG is being written, and the event is made to happen. A
// conversion that ends before it is caught is tried again, up to `attempts`.
MidWriteResult ConvertAndInterrupt(const std::string& input, const std::string& outFolder, MidWrite what,
                                   int attempts = 20) {
  MidWriteResult r;
  for (int attempt = 0; attempt < attempts && !r.caught; ++attempt) {
    const Command cmd = ConverterCommand(ConverterFile(), 95, outFolder + "/photo.jpg", input);
    ProcessRequest req;
    req.argv = cmd.Argv();
    req.windowStyle = 0;
    ChildProcess child = StartProcess(req);
    int code = kStillActive;
    if (WaitUntilWritingUnder(child.Id(), outFolder)) {
      switch (what) {
        case MidWrite::Kill: ::kill(child.Id(), SIGKILL); break;
        case MidWrite::RemoveFolder: fs::remove_all(outFolder); break;
        case MidWrite::ReplaceFolderByFile:
          fs::remove_all(outFolder);
          WriteBytes(outFolder, "a file where the folder was");
          break;
      }
      r.caught = true;
    }
    while (child.ReadExitCode(code) && code == kStillActive) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.exitCode = code;
    if (!r.caught) fs::remove(outFolder + "/photo.jpg");  // finished first: try again
  }
  return r;
}

class MidWriteFault : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    // Big enough that writing the JPEG takes a while (about 12 MB).
    WriteBytes(input, MakeTga(4000, 3000));
    before = Snap(input);
  }
  TempDir dir;
  const std::string input = dir / "in/big.tga";
  Snapshot before;
};

TEST_F(MidWriteFault, SigkillWhileWritingLeavesNoFile) {
  VT_NEED_CONVERTER();
  const MidWriteResult r = ConvertAndInterrupt(input, dir / "out", MidWrite::Kill);
  ASSERT_TRUE(r.caught) << "the kill never landed while the JPEG was being written";
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
  EXPECT_EQ(Entries(dir / "out"), std::vector<std::string>{}) << "a partial file is left";
  EXPECT_EQ(Snap(input), before);
}

TEST_F(MidWriteFault, OutputFolderRemovedWhileWriting) {
  VT_NEED_CONVERTER();
  const MidWriteResult r = ConvertAndInterrupt(input, dir / "out", MidWrite::RemoveFolder);
  ASSERT_TRUE(r.caught);
  EXPECT_EQ(r.exitCode, kExitOutputUnwritable);
  EXPECT_FALSE(fs::exists(dir / "out")) << "the folder came back";
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"in"});
  EXPECT_EQ(Snap(input), before);
}

TEST_F(MidWriteFault, OutputFolderReplacedByFileWhileWriting) {
  VT_NEED_CONVERTER();
  const MidWriteResult r = ConvertAndInterrupt(input, dir / "out", MidWrite::ReplaceFolderByFile);
  ASSERT_TRUE(r.caught);
  EXPECT_EQ(r.exitCode, kExitOutputUnwritable);
  EXPECT_EQ(ReadBytes(dir / "out"), "a file where the folder was");
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"in", "out"}));
  EXPECT_EQ(Snap(input), before);
}

}  // namespace
}  // namespace vt::rel
