#pragma once
// Starting a program as a new process without waiting for it, and reading its
// exit code later.
//
// A process is always started from an argument list: no shell takes part and
// nothing re-parses a command line, so a file name holding quotes, blanks or
// line breaks reaches the program exactly as given.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vt {

// What ReadExitCode reports while the process is still running.
inline constexpr int kStillActive = 259;

struct ProcessRequest {
  // argv[0] is the program. A name without "/" is looked up on PATH; any other
  // is used as it stands.
  std::vector<std::string> argv;
  // The requested show state (0 hidden .. 6). There is no console window to
  // show or hide on this platform, so it is only recorded.
  int windowStyle = 6;
  // The child reads nothing (stdin is /dev/null) and its stdout is discarded.
  // Its stderr is discarded too, unless a file is named here: that file is
  // created or emptied (mode 0600) and receives it.
  std::string errorOutputPath;
  // When set (and no errorOutputPath is named), stderr goes into a pipe that
  // ReadErrorOutput drains: the first kErrorOutputKept bytes are kept, the
  // rest is read and dropped, so the child never blocks on a full pipe.
  bool captureErrorOutput = false;
};

inline constexpr std::size_t kErrorOutputKept = 4096;
// How long Kill waits for a process to end on SIGTERM before forcing it.
inline constexpr int kEndGraceMs = 50;

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess() { Close(); }

  pid_t Id() const { return pid_; }
  int WindowStyle() const { return windowStyle_; }

  // The exit code: kStillActive while the process runs; its exit status
  // (0..255) once it has ended; 128 + the signal number when a signal ended
  // it, as shells report it. False when the code cannot be read (no process,
  // or it was reaped by someone else); code is then left unchanged.
  bool ReadExitCode(int& code);

  // Waits at most the given time, returning early once the process has ended
  // (it is not reaped here: ReadExitCode still reports its code).
  void WaitForEnd(int milliseconds) const;

  // Reads what the process has written to its captured stderr so far,
  // without waiting. Nothing happens when stderr is not captured.
  void ReadErrorOutput();
  // The captured stderr read so far (at most kErrorOutputKept bytes).
  const std::string& ErrorOutput() const { return errorOutput_; }

  // Ends a process that is still running and reaps it, so it is gone when
  // this returns: SIGTERM first, SIGKILL when it has not ended within
  // kEndGraceMs. ReadExitCode then reports 128 + the signal. Nothing happens
  // to a process that has ended already or is no longer ours.
  void Kill() noexcept;

  // Lets go of the process. One still running is left to run and is reaped in
  // the background when it ends, so it never lingers as a zombie.
  void Close() noexcept;

 private:
  friend ChildProcess StartProcess(const ProcessRequest& request);
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = 0;
  int windowStyle_ = 6;
  int errorPipe_ = -1;
  std::string errorOutput_;
};

// Starts the process and returns at once. Throws AppError when it cannot be
// started: 53 (program not found), 70 (not executable, permission denied),
// 76 (a path component is not a folder), 75 (anything else, e.g. not a
// program file), 7 (out of memory).
ChildProcess StartProcess(const ProcessRequest& request);

}  // namespace vt
