// Faults around a whole "Start Converting" run, driven through the run's
// window interface with the real embedded converter: the temporary folder
// unusable (a plain file, read-only, no exec, full), the output folder
// removed, replaced or made read-only between rows, the file-size limit, the
// converter killed in the middle of a write, and awkward file names. In
// every case the run ends, its message names every row that was not
// converted, no partial JPEG exists, and every input keeps its bytes and
// modification time.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "BatchRun.h"
#include "Converter.h"
#include "FileList.h"
#include "Main.h"
#include "ReliabilitySupport.h"

namespace vt::rel {
namespace {

class PlainBar : public ProgressBar {
 public:
  void SetValue(double v) override { value_ = v < 0 ? 0 : v > 100 ? 100 : v; }
  double Value() const override { return value_; }
  void SetText(const std::string& t) override { text_ = t; }
  std::string Text() const override { return text_; }

 private:
  double value_ = 0;
  std::string text_ = "Progress Bar";
};

class RecordingDialogs : public Dialogs {
 public:
  void Message(const std::string& text) override { messages.push_back(text); }
  bool AskYesNo(const std::string&) override { return false; }
  std::string InputBox(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&, const std::string&,
                                     const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string&, const std::string&) override { return {}; }
  void ShowErrorReport(const std::string& description, const std::string&, int line) override {
    reports.push_back(std::to_string(line) + ": " + description);
  }
  std::vector<std::string> messages, reports;
};

// The window as the run sees it, made of plain parts; onEvents runs at every
// DoEvents, where the real window would deliver what happens meanwhile.
class PlainWindow : public RunWindow {
 public:
  FileRows& List() override { return list; }
  bool Option1Selected() const override { return option1; }
  bool Option2Selected() const override { return !option1; }
  std::string Text1() const override { return text1; }
  int Slider1Value() const override { return 85; }
  ProgressBar& ProgressBar1() override { return bar; }
  Dialogs& RunDialogs() override { return dialogs; }
  bool Busy() const override { return busy; }
  void SetBusy(bool b) override { busy = b; }
  int PointerShape() const override { return pointer; }
  void SetPointerShape(int s) override { pointer = s; }
  void DoEvents() override {
    if (onEvents) onEvents();
  }

  FileList list;
  bool option1 = true;
  std::string text1;
  PlainBar bar;
  RecordingDialogs dialogs;
  bool busy = false;
  int pointer = kPointerDefault;
  std::function<void()> onEvents;
};

// The converter processes this test process has started and not yet reaped.
std::vector<pid_t> OurChildren() {
  std::vector<pid_t> pids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t p; in >> p;) pids.push_back(p);
  }
  return pids;
}

class RunFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasEmbeddedConverter()) GTEST_SKIP() << "this build carries no converter";
    for (const char* d : {"in", "out", "tmp"}) fs::create_directory(work / d);
    window.text1 = work / "out";
  }

  std::string AddInput(const std::string& name, const std::string& bytes) {
    const std::string path = work / ("in/" + name);
    WriteBytes(path, bytes);
    inputs[path] = Snap(path);
    window.list.Append(path);
    return path;
  }

  RunReport Run() {
    RunSettings s;
    s.payload = ConverterPayload;
    s.sleep = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    RunReport r = StartConverting(window, s);
    EXPECT_TRUE(r.ran);
    EXPECT_FALSE(window.busy);
    EXPECT_EQ(window.pointer, kPointerDefault);
    EXPECT_EQ(window.dialogs.messages.size(), 1u);
    return r;
  }

  // Every input as it was; every failed row named in the message.
  void ExpectNothingLost(const RunReport& r) {
    for (const auto& [path, snap] : inputs) EXPECT_EQ(Snap(path), snap) << path << " changed";
    for (const RowOutcome& o : r.rows) {
      if (o.Succeeded()) continue;
      EXPECT_NE(r.message.find(GetFileNameFromPath(o.input) + ": " + FailureReason(o)), std::string::npos)
          << "row " << o.row << " is not named: " << r.message;
    }
    // Nothing partial anywhere in the output folder, if there still is one.
    for (const auto& name : Entries(work / "out")) {
      EXPECT_NE(name[0], '.') << "left over: " << name;
      if (fs::is_regular_file(work / ("out/" + name)))
        EXPECT_TRUE(IsWholeJpeg(ReadBytes(work / ("out/" + name)))) << name;
    }
  }

  TempDir work{"vt-run"};
  ScopedEnv temp{"TEMP", work / "tmp"};
  // The places a run turns to when TEMP cannot run programs stay inside work.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv cache{"XDG_CACHE_HOME", work / "cache"};
  PlainWindow window;
  std::map<std::string, Snapshot> inputs;
};

// ------------------------------------------------------ temporary folder

struct TempCase {
  const char* name;
  // Makes TEMP unusable; returns why it cannot be done here, or "".
  std::function<std::string(const std::string& temp, std::optional<ScopedMount>&)> make;
};

void PrintTo(const TempCase& c, std::ostream* os) { *os << c.name; }

const TempCase kTempCases[] = {
    {"PlainFile",
     [](const std::string& temp, std::optional<ScopedMount>&) {
       fs::remove(temp);
       WriteBytes(temp, "not a folder");
       return std::string();
     }},
    {"ReadOnly",
     [](const std::string& temp, std::optional<ScopedMount>& m) {
       std::string why = PrivateMountNamespace();
       if (why.empty()) m = ScopedMount::ReadOnly(temp, &why);
       return m ? std::string() : why;
     }},
    {"Full",
     [](const std::string& temp, std::optional<ScopedMount>& m) {
       std::string why = PrivateMountNamespace();
       if (why.empty()) m = ScopedMount::Tmpfs(temp, 16, "", &why);  // far less than the converter
       if (m) ::chmod(temp.c_str(), 01777);
       return m ? std::string() : why;
     }},
};

class TempFolderFault : public RunFault, public ::testing::WithParamInterface<TempCase> {};

TEST_P(TempFolderFault, RunReportsItAndNamesEveryRow) {
  const std::string temp = work / "tmp";
  std::optional<ScopedMount> mount;
  if (const std::string why = GetParam().make(temp, mount); !why.empty()) GTEST_SKIP() << why;
  AddInput("a.tga", MakeTga(16, 16));
  AddInput("b c.tga", MakeTga(16, 16, 2));
  AddInput("d\"e.tga", MakeTga(16, 16, 3));

  const RunReport r = Run();
  ASSERT_EQ(r.rows.size(), 3u);
  for (const RowOutcome& o : r.rows) EXPECT_EQ(o.kind, RowOutcome::Kind::NotStarted) << o.input;
  EXPECT_NE(r.message.find("3 of 3 files could not be converted"), std::string::npos) << r.message;
  ExpectNothingLost(r);
  EXPECT_TRUE(Entries(work / "out").empty());
  // The run said why: a failed placement is its own report.
  EXPECT_FALSE(window.dialogs.reports.empty());
  // Nothing of ours stays in the temporary folder.
  if (fs::is_directory(temp)) {
    for (const auto& e : fs::recursive_directory_iterator(temp))
      EXPECT_FALSE(e.is_regular_file()) << "left in TEMP: " << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Conditions, TempFolderFault, ::testing::ValuesIn(kTempCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------- temporary folder mounted noexec

// Hardened systems mount the temporary folder noexec. The run then places its
// copy in the next private place that can run programs, $XDG_RUNTIME_DIR or
// else the cache folder, converts every row and leaves nothing anywhere. Only
// when no place can run programs does every row fail, each by name.
struct NoExecCase {
  const char* name;
  bool runtimeSet;     // XDG_RUNTIME_DIR names a folder
  bool runtimeNoExec;  // ... mounted noexec
  bool cacheNoExec;    // the cache folder mounted noexec
  const char* placedIn;  // "runtime", "cache", or "" when nothing could run
};

void PrintTo(const NoExecCase& c, std::ostream* os) { *os << c.name; }

const NoExecCase kNoExecCases[] = {
    {"RuntimeFolder", true, false, false, "runtime"},
    {"CacheWithoutRuntimeFolder", false, false, false, "cache"},
    {"CacheWhenRuntimeIsNoExecToo", true, true, false, "cache"},
    {"NowhereToRun", true, true, true, ""},
};

class NoExecTemp : public RunFault, public ::testing::WithParamInterface<NoExecCase> {};

TEST_P(NoExecTemp, RunConvertsFromTheNextPrivatePlace) {
  const NoExecCase& c = GetParam();
  VT_NEED_PRIVATE_MOUNTS();
  std::vector<ScopedMount> mounts;
  auto noexec = [&](const std::string& at, mode_t mode) {
    fs::create_directories(at);
    std::string why;
    // Room for a copy of the converter, however large this build made it
    // (a sanitizer build is several times a release build).
    const unsigned kib = unsigned(std::max<std::size_t>(16384, ConverterPayload().size() / 1024 * 2 + 1024));
    auto m = ScopedMount::Tmpfs(at, kib, "noexec", &why);
    if (!m) return why;
    ::chmod(at.c_str(), mode);
    mounts.push_back(std::move(*m));
    return std::string();
  };
  const std::string runtimeDir = work / "runtime", cacheDir = work / "cache/vantorel";
  std::string why = noexec(work / "tmp", 01777);
  fs::create_directories(runtimeDir);
  ::chmod(runtimeDir.c_str(), 0700);
  if (why.empty() && c.runtimeNoExec) why = noexec(runtimeDir, 0700);
  if (why.empty() && c.cacheNoExec) why = noexec(cacheDir, 0700);
  if (!why.empty()) GTEST_SKIP() << why;
  std::optional<ScopedEnv> runtimeVar;
  if (c.runtimeSet) runtimeVar.emplace("XDG_RUNTIME_DIR", runtimeDir);
  AddInput("a.tga", MakeTga(16, 16));
  AddInput("b.tga", MakeTga(16, 16, 2));

  const RunReport r = Run();

  ASSERT_EQ(r.rows.size(), 2u);
  const std::string placedIn = c.placedIn;
  if (placedIn.empty()) {
    for (const RowOutcome& o : r.rows) EXPECT_EQ(o.kind, RowOutcome::Kind::NotStarted) << o.input;
    EXPECT_NE(r.message.find("a.tga: the converter could not be started (permission denied)"),
              std::string::npos) << r.message;
    EXPECT_EQ(window.dialogs.reports.size(), 1u);
  } else {
    EXPECT_EQ(r.message, "Done.");
    EXPECT_TRUE(window.dialogs.reports.empty());
    const std::string where = placedIn == "runtime" ? runtimeDir : cacheDir;
    EXPECT_EQ(r.converterPath.rfind(where + "/", 0), 0u) << r.converterPath;
    EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  }
  ExpectNothingLost(r);
  for (const std::string& place : {work / "tmp", runtimeDir, cacheDir})
    EXPECT_TRUE(Entries(place).empty()) << "left in " << place;
}

INSTANTIATE_TEST_SUITE_P(Places, NoExecTemp, ::testing::ValuesIn(kNoExecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- output folder mid-run

struct MidRunCase {
  const char* name;
  std::function<std::string(const std::string& out, std::optional<ScopedMount>&)> act;
};

void PrintTo(const MidRunCase& c, std::ostream* os) { *os << c.name; }

const MidRunCase kMidRunCases[] = {
    {"Removed",
     [](const std::string& out, std::optional<ScopedMount>&) {
       fs::remove_all(out);
       return std::string();
     }},
    {"ReplacedByFile",
     [](const std::string& out, std::optional<ScopedMount>&) {
       fs::remove_all(out);
       WriteBytes(out, "a file where the folder was");
       return std::string();
     }},
    {"MadeReadOnly",
     [](const std::string& out, std::optional<ScopedMount>& m) {
       std::string why = PrivateMountNamespace();
       if (why.empty()) m = ScopedMount::ReadOnly(out, &why);
       return m ? std::string() : why;
     }},
};

class OutputFolderMidRun : public RunFault, public ::testing::WithParamInterface<MidRunCase> {};

// The row that finds the folder changed fails by name; every later row would
// fail the same way, so the run ends there and says why, and the first
// result stays.
TEST_P(OutputFolderMidRun, TheRunEndsAfterTheRowThatFoundOutAndTheFirstResultStays) {
  const std::string out = work / "out";
  AddInput("first.tga", MakeTga(16, 16));
  AddInput("second.tga", MakeTga(16, 16, 2));
  AddInput("third.tga", MakeTga(16, 16, 3));
  std::optional<ScopedMount> mount;
  std::string skip;
  bool done = false;
  // Once the first JPEG is there, the folder changes under the run.
  window.onEvents = [&] {
    if (done || !fs::exists(out + "/first.jpg")) return;
    done = true;
    skip = GetParam().act(out, mount);
  };
  const RunReport r = Run();
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(done);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_TRUE(r.rows[0].Succeeded());
  EXPECT_EQ(r.rows[1].kind, RowOutcome::Kind::ConverterError);
  EXPECT_EQ(r.rows[1].result, 6) << "the output file cannot be written";
  ASSERT_TRUE(r.stop);
  EXPECT_EQ(r.stop->afterRow, 2);
  EXPECT_EQ(r.message.rfind("Stopped.\n\nThe run ended after second.tga: the output folder " + out +
                                " takes no new file (" + r.stop->reason + "). 1 file was not tried.",
                            0),
            0u)
      << r.message;
  EXPECT_NE(r.message.find("1 of 2 files could not be converted"), std::string::npos) << r.message;
  ExpectNothingLost(r);
  if (std::string(GetParam().name) == "MadeReadOnly")
    EXPECT_EQ(Entries(out), std::vector<std::string>{"first.jpg"});
  if (std::string(GetParam().name) == "ReplacedByFile") {
    EXPECT_EQ(ReadBytes(out), "a file where the folder was");
    EXPECT_EQ(r.stop->reason, std::strerror(ENOTDIR));
  }
}

INSTANTIATE_TEST_SUITE_P(Conditions, OutputFolderMidRun, ::testing::ValuesIn(kMidRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------- size limit and SIGKILL

TEST_F(RunFault, FileSizeLimitFailsTheBigFileOnly) {
  // Room for the converter copy and the small results, not for the big one,
  // whose noise compresses to more than 0.6 bytes a pixel: it is made large
  // enough for the converter at hand (a sanitizer build is several times
  // larger than a release build).
  const rlim_t limit = ConverterPayload().size() + (256u << 10);
  const unsigned bigHeight = std::max(2000u, unsigned(limit / (3000 * 0.6)) + 1);
  AddInput("small.tga", MakeTga(64, 64));
  AddInput("big.tga", MakeTga(3000, bigHeight));
  AddInput("small2.tga", MakeTga(64, 64, 2));
  ::signal(SIGXFSZ, SIG_DFL);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit lowered = old;
  lowered.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const RunReport r = Run();
  ::setrlimit(RLIMIT_FSIZE, &old);

  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_TRUE(r.rows[0].Succeeded());
  EXPECT_EQ(r.rows[1].kind, RowOutcome::Kind::ConverterError);
  EXPECT_EQ(r.rows[1].result, 6);
  EXPECT_TRUE(r.rows[2].Succeeded());
  // The converter's own words: which file, and why.
  EXPECT_NE(r.message.find("big.tga: " + (work / "out/big.jpg") +
                           ": the output file cannot be written (File too large)"),
            std::string::npos)
      << r.message;
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"small.jpg", "small2.jpg"}));
  ExpectNothingLost(r);
}

TEST_F(RunFault, ConverterKilledWhileWritingIsNamedAndLeavesNothing) {
  AddInput("before.tga", MakeTga(32, 32));
  AddInput("huge.tga", MakeTga(4000, 3000));  // about 12 MB of JPEG: a long write
  AddInput("after.tga", MakeTga(32, 32, 2));
  const std::string out = work / "out";
  bool killed = false;
  // At the first look while the big file converts, wait for its write to
  // begin and end the converter there.
  window.onEvents = [&] {
    if (killed || window.bar.Text().find("huge.tga") == std::string::npos) return;
    for (pid_t pid : OurChildren()) {
      if (WaitUntilWritingUnder(pid, out)) {
        ::kill(pid, SIGKILL);
        killed = true;
        return;
      }
    }
  };
  // A conversion that ends before it is caught writing (a busy machine) makes
  // the run succeed; then the run is tried again.
  RunReport r;
  for (int attempt = 0; attempt < 10 && !killed; ++attempt) {
    fs::remove_all(out);
    fs::create_directory(out);
    window.dialogs.messages.clear();
    r = Run();
  }
  ASSERT_TRUE(killed) << "the converter was never caught writing";
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_TRUE(r.rows[0].Succeeded());
  EXPECT_EQ(r.rows[1].kind, RowOutcome::Kind::ConverterError);
  EXPECT_EQ(r.rows[1].result, 128 + SIGKILL);
  EXPECT_TRUE(r.rows[2].Succeeded());
  EXPECT_NE(r.message.find("huge.tga: the converter was ended by signal 9"), std::string::npos) << r.message;
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"after.jpg", "before.jpg"}));
  ExpectNothingLost(r);
}

// ------------------------------------------------------ named pipes

// A named pipe in the list (and a link to one) would block the converter's
// open() for ever and lock the list. Each such row is named with its reason
// and the run goes on with the next.
TEST_F(RunFault, NamedPipeRowsAreNamedAndTheRunGoesOn) {
  AddInput("a.tga", MakeTga(16, 16));
  const std::string fifo = work / "in/pipe.tga";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = work / "in/link.tga";
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  window.list.Append(fifo);
  window.list.Append(link);
  AddInput("b.tga", MakeTga(16, 16, 2));
  FifoGuard guard(fifo);

  const RunReport r = Run();

  EXPECT_FALSE(guard.Stop()) << "a converter waited on the pipe";
  ASSERT_EQ(r.rows.size(), 4u);
  for (int i : {1, 2}) {
    EXPECT_EQ(r.rows[i].kind, RowOutcome::Kind::ConverterError);
    EXPECT_EQ(r.rows[i].result, 3) << "unreadable";
  }
  EXPECT_EQ(r.message, "Done.\n\n2 of 4 files could not be converted:\n"
                       "pipe.tga: the input file is missing or unreadable (is a named pipe, not a file)\n"
                       "link.tga: the input file is missing or unreadable (is a named pipe, not a file)");
  EXPECT_EQ(Entries(work / "out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  ExpectNothingLost(r);
}

// ------------------------------------------------------ awkward names

class AwkwardNamesRun : public RunFault, public ::testing::WithParamInterface<bool> {};

TEST_P(AwkwardNamesRun, EveryNameGivesItsOwnJpeg) {
  const bool intoFolder = GetParam();
  const std::vector<std::pair<std::string, std::string>> names = {
      {"summer  holiday .tga", "summer  holiday .jpg"},
      {"say \"cheese\".tga", "say \"cheese\".jpg"},
      {"first\nsecond.tga", "first\nsecond.jpg"},
      {"-q 5.tga", "-q 5.jpg"},
      {"--help.tga", "--help.jpg"},
      {"写真 №1 — ça.tga", "写真 №1 — ça.jpg"},
      {"$(touch pwned) `id`;x & 'y' | *.tga", "$(touch pwned) `id`;x & 'y' | *.jpg"},
      {"a.b.c.TGA", "a.b.c.jpg"},
  };
  // The output folder's own name is awkward too.
  const std::string outFolder = work / "out/-o \"x\"\n ü";
  fs::create_directories(outFolder);
  window.option1 = intoFolder;
  window.text1 = outFolder;
  for (std::size_t i = 0; i < names.size(); ++i) AddInput(names[i].first, MakeTga(16, 8, unsigned(i)));

  const RunReport r = Run();
  EXPECT_EQ(r.message, "Done.");
  EXPECT_TRUE(window.dialogs.reports.empty());
  const std::string where = intoFolder ? outFolder : work / "in";
  std::vector<std::string> expected;
  for (const auto& [in, jpg] : names) {
    expected.push_back(jpg);
    EXPECT_TRUE(IsWholeJpeg(ReadBytes(where + "/" + jpg))) << jpg;
    if (!intoFolder) expected.push_back(in);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(where), expected);
  EXPECT_FALSE(fs::exists(work / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  ExpectNothingLost(r);
}

INSTANTIATE_TEST_SUITE_P(Options, AwkwardNamesRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "IntoFolder" : "BesideInput"; });

}  // namespace
}  // namespace vt::rel
