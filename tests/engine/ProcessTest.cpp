#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "AppError.h"
#include "Converter.h"
#include "Main.h"
#include "Process.h"
#include "TestSupport.h"
#include "modProcess.h"

namespace vt {
namespace {

using test::CountingPump;
using test::RecordingBar;
using test::TempDir;

// A real child that tells its pid and then waits until the test says with
// which code to end. Both hand-overs go through FIFOs, so every step is a
// blocking open or read: the poll on which the child ends is exact.
class ControlledChild {
 public:
  explicit ControlledChild(const TempDir& dir)
      : started_(dir / "started"), release_(dir / "release") {
    ::mkfifo(started_.c_str(), 0600);
    ::mkfifo(release_.c_str(), 0600);
  }
  ~ControlledChild() {
    if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
  }

  Command MakeCommand() const {
    Command c("/bin/sh");
    c.Arg("-c").Arg("echo $$ > \"$0\"; read code < \"$1\"; exit $code");
    c.Arg(started_).Arg(release_);
    return c;
  }

  // Blocks until the child has written its pid.
  pid_t WaitStarted() {
    if (pid_ > 0) return pid_;
    int fd = ::open(started_.c_str(), O_RDONLY);
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n > 0) pid_ = std::atoi(buf);
    return pid_;
  }

  // Lets the child exit with code and returns once it has ended (it stays
  // waitable, so the poll loop still reads its code).
  void Release(int code) {
    WaitStarted();
    int fd = ::open(release_.c_str(), O_WRONLY);
    std::string line = std::to_string(code) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
    WaitEnded();
  }

  void Kill(int signal) {
    WaitStarted();
    ::kill(pid_, signal);
    WaitEnded();
  }

  bool Alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

 private:
  void WaitEnded() {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    ended_ = true;
  }

  std::string started_, release_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// A sleeper that ends the child on a given poll and notes how it was called.
struct ScriptedSleep {
  ScriptedSleep(ControlledChild& c, int release, int code = 0)
      : child(c), releaseAt(release), exitCode(code) {}
  ControlledChild& child;
  int releaseAt;
  int exitCode;
  int calls = 0;
  std::vector<int> pumpAtSleep;
  CountingPump* pump = nullptr;

  Sleeper AsSleeper() {
    return [this](int ms) {
      EXPECT_EQ(ms, 100);
      ++calls;
      if (pump) pumpAtSleep.push_back(pump->count);
      if (calls == 1) child.WaitStarted();
      if (calls == releaseAt) child.Release(exitCode);
    };
  }
};

TEST(Command, RendersTheConverterLineAndKeepsTheList) {
  const Command c = ConverterCommand("/tmp/vantorel-1000/vantorel-convert", 80,
                                     R"(D:\out\a.jpg)", R"(C:\in\a.tga)");
  EXPECT_EQ(c.ArgumentString(), R"( -q 80 -out jpeg -o "D:\out\a.jpg" "C:\in\a.tga")");
  EXPECT_EQ(c.Text(),
            R"("/tmp/vantorel-1000/vantorel-convert" -q 80 -out jpeg -o "D:\out\a.jpg" "C:\in\a.tga")");
  EXPECT_EQ(c.Argv(), (std::vector<std::string>{"/tmp/vantorel-1000/vantorel-convert", "-q", "80",
                                                "-out", "jpeg", "-o", R"(D:\out\a.jpg)",
                                                R"(C:\in\a.tga)"}));
  // Nothing inside the paths is escaped in the text; the list keeps them whole.
  const Command q = ConverterCommand("/c", 1, "/o/say \"hi\".jpg", "/i/a b.tga");
  EXPECT_EQ(q.Text(), "\"/c\" -q 1 -out jpeg -o \"/o/say \"hi\".jpg\" \"/i/a b.tga\"");
  EXPECT_EQ(q.Argv()[6], "/o/say \"hi\".jpg");
  EXPECT_EQ(Command("/bin/true").Text(), "\"/bin/true\"");
}

TEST(Command, ArgumentsReachTheProgramUnchanged) {
  TempDir dir;
  const std::vector<std::string> args = {
      "a \"quoted\" name.tga", "line\nbreak.tga", "$(touch " + (dir / "pwned") + ")",
      "", "*", "-q", "back\\slash\\\"", "tab\tand space "};
  Command c("/bin/sh");
  c.Arg("-c").Arg("printf '%s\\0' \"$@\" > \"$0\"").Arg(dir / "argv");
  for (const auto& a : args) c.QuotedArg(a);
  CountingPump pump;
  int rc = RunProcessAndWait(c, 0, nullptr, "", 0, 1, pump, [](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(rc, 0);
  std::string expected;
  for (const auto& a : args) expected += a + '\0';
  EXPECT_EQ(test::ReadBytes(dir / "argv"), expected);
  EXPECT_FALSE(FileExists(dir / "pwned"));
}

TEST(WindowStyle, OutsideZeroToSixBecomesSix) {
  const std::vector<std::pair<std::optional<int>, int>> cases = {
      {std::nullopt, 6}, {-1, 6}, {0, 0}, {1, 1}, {6, 6}, {7, 6}, {-2147483647 - 1, 6}};
  for (const auto& [in, out] : cases) EXPECT_EQ(NormaliseWindowStyle(in), out);
  ProcessRequest r;
  r.argv = {"/bin/true"};
  r.windowStyle = 0;
  ChildProcess p = StartProcess(r);
  EXPECT_EQ(p.WindowStyle(), 0);
}

// The creeping bar of the examples, and the caption that counts the polls.
struct CreepCase {
  int rows;
  int base;
  std::string caption;
  int releaseAt;  // the poll on which the child ends; the loop runs one more
  std::vector<double> values;
};

TEST(RunProcessAndWait, CreepingBarCaptionAndEventCounts) {
  auto range = [](double from, double to, double step) {
    std::vector<double> v;
    for (double x = from; x <= to; x += step) v.push_back(x);
    return v;
  };
  auto with = [](std::vector<double> v, std::initializer_list<double> more) {
    v.insert(v.end(), more);
    return v;
  };
  const std::vector<CreepCase> cases = {
      // 4 rows, row 1: 25, 27, ..., 47, then held at 48.
      {4, 25, "Processing: a.tga", 2200, with(range(25, 47, 2), {48, 48, 48})},
      // 2 rows, row 1: 50, 55, ..., 95, held at 95.
      {2, 50, "Processing: a.tga", 1600, with(range(50, 95, 5), {95})},
      // 20 rows or more: the step is N(0.5) = 0, the bar stays.
      {20, 5, "Processing: b.tga", 400, {5, 5, 5}},
      {3, 33, "", 400, {33, 36, 39}},  // N(3.33) = 3
      // The last row's cap lies above 100; the bar is held at 100.
      {4, 100, "Processing: z.tga", 400, {100, 100, 100}},
      {1, 100, "Processing: z.tga", 400, {100, 100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + " base " + std::to_string(c.base));
    TempDir dir;
    ControlledChild child(dir);
    RecordingBar bar;
    CountingPump pump;
    ScriptedSleep sleep{child, c.releaseAt, 7};
    sleep.pump = &pump;
    int rc = RunProcessAndWait(child.MakeCommand(), 0, &bar, c.caption, c.base, c.rows, pump,
                               sleep.AsSleeper());
    EXPECT_EQ(rc, 7);
    const int polls = c.releaseAt + 1;
    EXPECT_EQ(sleep.calls, polls - 1);  // the pass that reads the end does not pause
    EXPECT_EQ(bar.values, c.values);
    // Events: 4 per poll before the 50th, 6 from it on.
    EXPECT_EQ(pump.count, 4 * 49 + 6 * (polls - 49));
    EXPECT_EQ(sleep.pumpAtSleep[0], 1);  // the first look comes before the first pause

    // One caption per poll from the 50th, counting from 0; then the saved one.
    ASSERT_EQ(bar.texts.size(), static_cast<size_t>(polls - 49 + 1));
    const std::string lead = c.caption.empty() ? "" : c.caption + ", ";
    for (int k = 0; k < polls - 49; ++k)
      ASSERT_EQ(bar.texts[k], lead + "Please wait.. " + std::to_string(k));
    EXPECT_EQ(bar.texts.back(), c.caption.empty() ? "Progress Bar" : c.caption);
    EXPECT_EQ(bar.Value(), c.values.back());  // the position stays where it got to
  }
}

TEST(RunProcessAndWait, ShortWaitsLeaveTheBarAlone) {
  struct Case {
    int releaseAt;
    bool withBar;
    int exitCode;
  };
  for (const Case& c : {Case{1, true, 0}, Case{48, true, 3}, Case{1, false, 0},
                        Case{300, false, 255}}) {
    SCOPED_TRACE("release at " + std::to_string(c.releaseAt) + (c.withBar ? " bar" : " no bar"));
    TempDir dir;
    ControlledChild child(dir);
    RecordingBar bar;
    CountingPump pump;
    ScriptedSleep sleep{child, c.releaseAt, c.exitCode};
    int rc = RunProcessAndWait(child.MakeCommand(), std::nullopt, c.withBar ? &bar : nullptr,
                               "Processing: a.tga", 25, 4, pump, sleep.AsSleeper());
    EXPECT_EQ(rc, c.exitCode);
    const int polls = c.releaseAt + 1;
    EXPECT_EQ(sleep.calls, polls - 1);
    EXPECT_TRUE(bar.values.empty());
    if (c.withBar) {
      // Under 50 polls nothing but the final caption is written.
      EXPECT_EQ(bar.texts, std::vector<std::string>{"Processing: a.tga"});
      EXPECT_EQ(pump.count, 4 * polls);
    } else {
      EXPECT_TRUE(bar.texts.empty());
      EXPECT_EQ(pump.count, 2 * polls);
    }
  }
}

TEST(RunProcessAndWait, FailedStartReturnsTheErrorNumberAndTouchesNothing) {
  TempDir dir;
  test::WriteText(dir / "not-a-program", "just text\n", 0644);
  test::WriteText(dir / "no-format", "\x01\x02\x03 nothing runnable", 0755);
  struct Case {
    std::string program;
    int number;
  };
  const std::vector<Case> cases = {
      {dir / "missing", err::kFileNotFound},
      {"vantorel-no-such-program-on-path", err::kFileNotFound},
      {dir / "not-a-program", err::kPermissionDenied},
      {dir.Path(), err::kPermissionDenied},  // a folder
      {dir / "not-a-program/x", err::kPathNotFound},
      {dir / "no-format", err::kPathFileAccess},
      {"", err::kFileNotFound},
  };
  for (const auto& c : cases) {
    RecordingBar bar;
    CountingPump pump;
    int sleeps = 0;
    int rc = RunProcessAndWait(Command(c.program), 0, &bar, "Processing: a.tga", 25, 4, pump,
                               [&](int) { ++sleeps; });
    EXPECT_EQ(rc, -2147221504 + c.number) << c.program;
    EXPECT_TRUE(IsStartFailure(rc));
    EXPECT_EQ(StartFailureNumber(rc), c.number);
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(pump.count, 0);
    EXPECT_TRUE(bar.texts.empty());
    EXPECT_TRUE(bar.values.empty());
  }
}

TEST(RunProcessAndWait, ExitCodesOfEndedChildren) {
  TempDir dir;
  ControlledChild child(dir);
  CountingPump pump;
  int calls = 0;
  // Killed by a signal: 128 + the signal number, as shells report it.
  int rc = RunProcessAndWait(child.MakeCommand(), 0, nullptr, "", 0, 1, pump, [&](int) {
    if (++calls == 2) child.Kill(SIGKILL);
  });
  EXPECT_EQ(rc, 128 + SIGKILL);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(IsStartFailure(rc));

  // The child reads nothing: its input is empty, and its errors go where asked.
  Command c("/bin/sh");
  c.Arg("-c").Arg("echo oops >&2; echo out; if read x; then exit 1; fi; exit 4");
  c.errorOutputPath = dir / "stderr.txt";
  rc = RunProcessAndWait(c, 0, nullptr, "", 0, 1, pump, [](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(test::ReadBytes(dir / "stderr.txt"), "oops\n");
}

// With the real pause: a quick process costs no full interval. The pause
// that follows a "still running" look ends when the process ends (the 30 ms
// child is surely still running at the first look), and the look that reads
// the end does not pause at all. A full pause takes 100 ms at the least, so
// the quickest of a few tries shows it on any machine.
TEST(RunProcessAndWait, QuickProcessPaysNoFullInterval) {
  for (const char* script : {"exit 0", "sleep 0.03"}) {
    SCOPED_TRACE(script);
    double quickest = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
      RecordingBar bar;
      CountingPump pump;
      Command c("/bin/sh");
      c.Arg("-c").Arg(script);
      const auto start = std::chrono::steady_clock::now();
      const int rc = RunProcessAndWait(c, 0, &bar, "Processing: a.tga", 25, 4, pump);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(bar.texts, std::vector<std::string>{"Processing: a.tga"});
      quickest = std::min(quickest, took.count());
    }
    EXPECT_LT(quickest, kPollIntervalMs) << "a quick process still paid a full pause";
  }
}

// With SIGCHLD ignored the kernel reaps the child itself and its status is
// gone. The result must say so, not pass on the 0 of no read or the 259 of
// the last read (0 would count as converted).
TEST(RunProcessAndWait, StatusReapedElsewhereIsLost) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  std::vector<int> results;
  for (const char* script : {"exit 0", "sleep 0.3; exit 3"}) {
    Command c("/bin/sh");
    c.Arg("-c").Arg(script);
    CountingPump pump;
    results.push_back(RunProcessAndWait(c, 0, nullptr, "", 0, 1, pump));
  }
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(results, (std::vector<int>{kResultLost, kResultLost}));
  EXPECT_FALSE(IsStartFailure(kResultLost));
}

// The converter's own words reach the caller: its standard error comes
// through a pipe that is drained while it runs, so a talkative child never
// blocks, and only the first kErrorOutputKept bytes are kept.
TEST(RunProcessAndWait, CapturesTheStartOfStandardErrorWithoutBlockingTheChild) {
  CountingPump pump;
  int polls = 0;
  pid_t stuck = -1;
  // A child stuck on a full pipe would never end: after many polls the test
  // stops it instead of hanging.
  const Sleeper sleep = [&](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (++polls == 2000) EndWaitedProcess(), stuck = 1;
  };
  std::string captured = "left over";
  Command talkative("/bin/sh");
  talkative.Arg("-c").Arg(
      "printf 'first line\nsecond\n' >&2; head -c 1048576 /dev/zero | tr '\\0' x >&2; exit 3");
  int rc = RunProcessAndWait(talkative, 0, nullptr, "", 0, 1, pump, sleep, &captured);
  EXPECT_EQ(stuck, -1) << "the child blocked on its standard error";
  EXPECT_EQ(rc, 3);
  ASSERT_EQ(captured.size(), kErrorOutputKept);
  EXPECT_TRUE(captured.starts_with("first line\nsecond\nxxx"));
  EXPECT_EQ(captured.find_first_not_of('x', 18), std::string::npos);

  // A background process that keeps the pipe open does not hold up the end.
  Command leaver("/bin/sh");
  leaver.Arg("-c").Arg("echo 'cannot create a file in /x: Permission denied' >&2; sleep 3 & exit 6");
  const auto start = std::chrono::steady_clock::now();
  rc = RunProcessAndWait(leaver, 0, nullptr, "", 0, 1, pump, sleep, &captured);
  EXPECT_EQ(rc, 6);
  EXPECT_EQ(captured, "cannot create a file in /x: Permission denied\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
      << "the wait read the pipe until its end";

  // Silent, or its errors sent to a file: nothing captured. A failed start too.
  Command quiet("/bin/sh");
  quiet.Arg("-c").Arg("exit 0");
  EXPECT_EQ(RunProcessAndWait(quiet, 0, nullptr, "", 0, 1, pump, sleep, &captured), 0);
  EXPECT_EQ(captured, "");
  TempDir dir;
  Command filed("/bin/sh");
  filed.Arg("-c").Arg("echo oops >&2; exit 1");
  filed.errorOutputPath = dir / "stderr.txt";
  captured = "left over";
  EXPECT_EQ(RunProcessAndWait(filed, 0, nullptr, "", 0, 1, pump, sleep, &captured), 1);
  EXPECT_EQ(captured, "");
  EXPECT_EQ(test::ReadBytes(dir / "stderr.txt"), "oops\n");
  captured = "left over";
  EXPECT_TRUE(IsStartFailure(
      RunProcessAndWait(Command(dir / "missing"), 0, nullptr, "", 0, 1, pump, sleep, &captured)));
  EXPECT_EQ(captured, "");
}

// A program that is closing ends the child it waits for: asked to end
// (SIGTERM, so it can clean up), forced when it does not (SIGKILL), and
// reaped before EndWaitedProcess returns, so nothing of it is left running.
TEST(RunProcessAndWait, EndWaitedProcessEndsTheChildAtOnce) {
  TempDir dir;
  CountingPump pump;
  EndWaitedProcess();  // no wait in progress: nothing happens
  for (const bool ignoresTerm : {false, true}) {
    SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "ends on SIGTERM");
    const std::string started = dir / "started";
    ::unlink(started.c_str());
    Command c("/bin/sh");
    // Cleans up on SIGTERM unless told to ignore it; otherwise waits long.
    c.Arg("-c").Arg(std::string(ignoresTerm ? "trap '' TERM; " : "trap 'rm -f \"$1\"; exit 143' TERM; ") +
                    "touch \"$1\"; echo $$ > \"$0\"; while :; do sleep 0.01; done");
    c.Arg(started).Arg(dir / "scratch");
    pid_t pid = -1;
    bool goneAtOnce = false;
    const int rc = RunProcessAndWait(c, 0, nullptr, "", 0, 1, pump, [&](int) {
      if (pid > 0) return;
      const std::string text = test::ReadBytes(started);
      if (text.empty() || text.back() != '\n') {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
      }
      pid = std::stoi(text);
      EndWaitedProcess();
      // Reaped already: the id names no process, not even a zombie.
      goneAtOnce = ::kill(pid, 0) != 0 && errno == ESRCH;
    });
    EXPECT_TRUE(goneAtOnce);
    EXPECT_EQ(rc, 128 + (ignoresTerm ? SIGKILL : SIGTERM));
    EXPECT_EQ(FileExists(dir / "scratch"), ignoresTerm) << "a child that could clean up did";
    ::unlink((dir / "scratch").c_str());
  }
}

TEST(RunProcessAndWait, FailureMidWaitReachesTheCallerAndTheChildRunsOn) {
  TempDir dir;
  ControlledChild child(dir);
  RecordingBar bar;
  CountingPump pump;
  ScriptedSleep sleep{child, 1000000};
  try {
    RunProcessAndWait(child.MakeCommand(), 0, &bar, "Processing: a.tga", 25, 0, pump,
                      sleep.AsSleeper());
    ADD_FAILURE() << "a row count of 0 went through";
  } catch (const AppError& e) {
    EXPECT_EQ(e.Number(), err::kDivisionByZero);
  }
  EXPECT_EQ(sleep.calls, 50);  // the bar's first advance divides
  EXPECT_EQ(bar.texts, std::vector<std::string>{"Processing: a.tga, Please wait.. 0"});
  EXPECT_TRUE(bar.values.empty());
  EXPECT_TRUE(child.Alive());
  child.Release(0);
}

}  // namespace
}  // namespace vt
