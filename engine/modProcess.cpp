#include "modProcess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <thread>

#include "AppError.h"
#include "Process.h"

namespace vt {
namespace {

constexpr int kCaptionFromPoll = 50;
constexpr int kPollsPerAdvance = 150;

// The integer nearest to x, a half going to the even neighbour.
double RoundHalfEven(double x) {
  double f = std::floor(x);
  double d = x - f;
  if (d > 0.5) return f + 1;
  if (d < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// The process the innermost RunProcessAndWait waits for. Everything runs on
// one thread; the window's close reaches EndWaitedProcess from inside that wait.
ChildProcess* g_waitedProcess = nullptr;

class WaitedProcess {
 public:
  explicit WaitedProcess(ChildProcess& child) : previous_(g_waitedProcess) {
    g_waitedProcess = &child;
  }
  ~WaitedProcess() { g_waitedProcess = previous_; }
  WaitedProcess(const WaitedProcess&) = delete;
  WaitedProcess& operator=(const WaitedProcess&) = delete;

 private:
  ChildProcess* previous_;
};

}  // namespace

void EndWaitedProcess() noexcept {
  if (g_waitedProcess) g_waitedProcess->Kill();
}

Command& Command::Arg(std::string text) {
  args_.push_back({std::move(text), false});
  return *this;
}

Command& Command::QuotedArg(std::string text) {
  args_.push_back({std::move(text), true});
  return *this;
}

std::vector<std::string> Command::Argv() const {
  std::vector<std::string> argv{program_};
  for (const auto& a : args_) argv.push_back(a.text);
  return argv;
}

std::string Command::ArgumentString() const {
  std::string s;
  for (const auto& a : args_) {
    s += ' ';
    if (a.quoted) s += '"';
    s += a.text;
    if (a.quoted) s += '"';
  }
  return s;
}

std::string Command::Text() const { return '"' + program_ + '"' + ArgumentString(); }

int NormaliseWindowStyle(std::optional<int> windowStyle) {
  if (!windowStyle || *windowStyle < 0 || *windowStyle > 6) return 6;
  return *windowStyle;
}

void SleepMilliseconds(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int RunProcessAndWait(const Command& command, std::optional<int> windowStyle, ProgressBar* bar,
                      const std::string& savedCaption, std::int32_t basePosition,
                      std::int32_t rowCount, EventPump& pump, const Sleeper& sleep,
                      std::string* errorOutput) {
  const int style = NormaliseWindowStyle(windowStyle);
  if (errorOutput) errorOutput->clear();

  ChildProcess child;
  try {
    ProcessRequest request;
    request.argv = command.Argv();
    request.windowStyle = style;
    request.errorOutputPath = command.errorOutputPath;
    request.captureErrorOutput = errorOutput != nullptr;
    child = StartProcess(request);
  } catch (const AppError& e) {
    return kStartFailureBase + e.Number();
  } catch (const std::bad_alloc&) {
    return kStartFailureBase + err::kOutOfMemory;
  }

  WaitedProcess waited(child);
  int exitCode = 0;
  int counter = 0;
  bool again = false;
  bool lost = false;
  do {
    // A code that cannot be read ends the wait (waiting on would never end),
    // and the result is then kResultLost: whatever was read before, 259 or
    // the 0 of no read at all, says nothing about how the process ended.
    lost = !child.ReadExitCode(exitCode);
    again = !lost && exitCode == kStillActive;
    child.ReadErrorOutput();
    pump.DoEvents();
    // The pause gives a running process time to work. Once its end has been
    // read there is nothing left to wait for, so that pass does not pause.
    if (again) {
      if (sleep) {
        sleep(kPollIntervalMs);
      } else {
        // A converter usually ends within a few milliseconds: the pause ends
        // with the process.
        child.WaitForEnd(kPollIntervalMs);
      }
    }
    if (bar) {
      pump.DoEvents();
      ++counter;
      if (counter >= kCaptionFromPoll) {
        pump.DoEvents();
        const int waited = counter - kCaptionFromPoll;
        std::string caption = savedCaption;
        if (!savedCaption.empty()) caption += ", ";
        caption += "Please wait.. " + std::to_string(waited);
        bar->SetText(caption);
        if (waited % kPollsPerAdvance == 0) {
          if (rowCount == 0) throw AppError(err::kDivisionByZero, "Division by zero");
          const double share = 100.0 / rowCount;
          const double step = RoundHalfEven(share / 10);
          const double cap = RoundHalfEven(share + basePosition - step);
          const double v = static_cast<double>(waited) / kPollsPerAdvance * step + basePosition;
          // The last rows' caps lie beyond 100; the bar is held at its end.
          bar->SetValue(std::clamp(v < cap ? v : cap, 0.0, 100.0));
        }
        pump.DoEvents();
      }
      pump.DoEvents();
    }
    pump.DoEvents();
  } while (again);

  child.ReadErrorOutput();
  if (errorOutput) *errorOutput = child.ErrorOutput();
  child.Close();
  if (bar) bar->SetText(savedCaption.empty() ? std::string("Progress Bar") : savedCaption);
  return lost ? kResultLost : exitCode;
}

}  // namespace vt
