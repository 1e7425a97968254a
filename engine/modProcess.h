#pragma once
// Starting a program as its own process and waiting for it to end while the
// window stays alive and the progress bar shows that work goes on.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "UiPort.h"

namespace vt {

// A program and its arguments. The process is always started from this list,
// never from a command-line text, so a name holding double quotes, blanks or
// line breaks reaches the program unchanged.
//
// Text() renders the classic command line for display and comparison: the
// program between double quotes, then every argument after one blank, bare or
// between double quotes as it was added; nothing inside is escaped. For the
// converter that is
//   "<copy>" -q 85 -out jpeg -o "<output>" "<input>"
// and ArgumentString() is everything after the quoted program (it begins with
// the blank). The text is never parsed back into arguments.
class Command {
 public:
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command& Arg(std::string text);        // rendered bare
  Command& QuotedArg(std::string text);  // rendered between double quotes

  const std::string& Program() const { return program_; }
  // The program first, then the arguments exactly as added (no quotes).
  std::vector<std::string> Argv() const;
  std::string ArgumentString() const;
  std::string Text() const;

  // When not empty, the process's error output goes to this file (created or
  // emptied); otherwise it is discarded. Standard input and output are never
  // connected.
  std::string errorOutputPath;

 private:
  struct Piece {
    std::string text;
    bool quoted;
  };
  std::string program_;
  std::vector<Piece> args_;
};

// A process that could not be started returns this plus the error number of
// the failure (53 program not found, 70 permission denied, 76 path not found,
// 75 any other, 7 out of memory). Exit codes themselves are never negative.
inline constexpr int kStartFailureBase = -2147221504;  // hex 80040000
inline bool IsStartFailure(int result) { return result < 0 && result >= kStartFailureBase; }
inline int StartFailureNumber(int result) { return result - kStartFailureBase; }

// The process was started but how it ended cannot be known: its exit status
// could not be read (it was reaped by someone else, for instance by the
// kernel when SIGCHLD is ignored). Neither an exit code nor a start failure.
inline constexpr int kResultLost = -2147483647 - 1;

// The show state actually used: absent, below 0 or above 6 becomes 6.
int NormaliseWindowStyle(std::optional<int> windowStyle);

// The pause between two looks at the process. Tests pass their own to step
// through hundreds of polls at once. Left empty, the real pause is used: it
// lasts kPollIntervalMs but ends early when the process ends. Only a pass
// that read "still running" pauses, so a quick process costs no full interval.
using Sleeper = std::function<void(int milliseconds)>;
void SleepMilliseconds(int milliseconds);
inline constexpr int kPollIntervalMs = 100;

// Starts the command and returns its exit code once it has ended: 0..255 as
// the program exits, 128 + the signal number when a signal ended it (as shells
// report it), or kStartFailureBase + error number when it could not start; a
// failed start touches neither the bar nor the window.
//
// Every poll reads the exit code, lets the window process events, sleeps
// kPollIntervalMs unless the end has just been read, and goes on while the
// code read was 259 ("still running"; a real exit status here is 8 bits, so
// no program can end with 259). An exit status that cannot be read ends the
// wait with kResultLost. Events
// are processed 2 times per poll without a bar, 4 with one, 6 from the 50th
// poll. With a bar, from the 50th poll the caption reads savedCaption + ", " +
// "Please wait.. " + (poll - 50) (no ", " after an empty savedCaption), and
// every 150 polls from then on the bar creeps forward from basePosition by
// N(100 / rowCount / 10) up to N(100 / rowCount + basePosition - step), N
// rounding halves to even; positions beyond 0..100 are held at the edge. At
// the end the caption is savedCaption again, or "Progress Bar" when that is
// empty; the bar keeps its position.
//
// A failure after the start (from the bar, the events pump, or a rowCount of
// 0 when the bar first advances: AppError 11) leaves at once and reaches the
// caller; the process then runs on unobserved and is reaped when it ends.
//
// errorOutput (optional, and only when the command names no errorOutputPath):
// receives the first kErrorOutputKept bytes the process wrote to its standard
// error, read through a pipe while it runs; "" when it wrote nothing or could
// not start.
int RunProcessAndWait(const Command& command, std::optional<int> windowStyle, ProgressBar* bar,
                      const std::string& savedCaption, std::int32_t basePosition,
                      std::int32_t rowCount, EventPump& pump,
                      const Sleeper& sleep = {}, std::string* errorOutput = nullptr);

// Ends the process a RunProcessAndWait further up the stack is waiting for,
// for a program that is about to end: it is killed and reaped before this
// returns, so nothing of it runs on. Does nothing when no wait is in progress.
void EndWaitedProcess() noexcept;

}  // namespace vt
