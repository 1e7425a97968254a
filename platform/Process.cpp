#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "AppError.h"
#include "FileSystem.h"

extern char** environ;

namespace vt {
namespace {

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kStillActive;
}

// Owns the pieces of a posix_spawn call so every exit path releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attrs;
  int errorFd = -1;
  bool actionsReady = false;
  bool attrsReady = false;
  ~SpawnSetup() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attrsReady) posix_spawnattr_destroy(&attrs);
    if (errorFd >= 0) ::close(errorFd);
  }
};

void Check(int rc) {
  if (rc != 0) throw ErrnoError(rc);
}

// Whether a file of that name is in any folder of PATH that can be looked
// into.
bool FoundOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = other.pid_;
    ended_ = other.ended_;
    exitCode_ = other.exitCode_;
    windowStyle_ = other.windowStyle_;
    errorPipe_ = other.errorPipe_;
    errorOutput_ = std::move(other.errorOutput_);
    other.pid_ = -1;
    other.ended_ = false;
    other.errorPipe_ = -1;
  }
  return *this;
}

void ChildProcess::WaitForEnd(int milliseconds) const {
  if (pid_ > 0 && !ended_) {
    // A process descriptor becomes readable when the process ends, so the
    // wait can stop then instead of sleeping out the whole interval.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, milliseconds);
      } while (r < 0 && errno == EINTR);
      ::close(fd);
      if (r >= 0) return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool ChildProcess::ReadExitCode(int& code) {
  if (pid_ <= 0) return false;
  if (ended_) {
    code = exitCode_;
    return true;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  if (r == 0) {
    code = kStillActive;
    return true;
  }
  ended_ = true;
  exitCode_ = DecodeStatus(status);
  code = exitCode_;
  return true;
}

void ChildProcess::ReadErrorOutput() {
  if (errorPipe_ < 0) return;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(errorPipe_, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = kErrorOutputKept - std::min(kErrorOutputKept, errorOutput_.size());
      errorOutput_.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {  // every writer has closed it: nothing more can come
      ::close(errorPipe_);
      errorPipe_ = -1;
    }
    return;  // EAGAIN: nothing more for now
  }
}

void ChildProcess::Kill() noexcept {
  // Not reaped yet, so the id still names our child and cannot have been
  // taken by another process.
  if (pid_ <= 0 || ended_) return;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) {
    // Asked first, so a program that cleans up on SIGTERM (a half-written
    // temporary file) can; forced once the grace is over.
    ::kill(pid_, SIGTERM);
    WaitForEnd(kEndGraceMs);
    r = ::waitpid(pid_, &status, WNOHANG);
  }
  if (r == 0) {
    ::kill(pid_, SIGKILL);
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
  }
  if (r != pid_) return;
  ended_ = true;
  exitCode_ = DecodeStatus(status);
}

void ChildProcess::Close() noexcept {
  if (errorPipe_ >= 0) {
    ::close(errorPipe_);
    errorPipe_ = -1;
  }
  if (pid_ <= 0) return;
  pid_t pid = pid_;
  pid_ = -1;
  if (ended_) return;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != 0) return;  // ended just now, or not ours
  try {
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the ended process stays a zombie until we exit; harmless.
  }
}

ChildProcess StartProcess(const ProcessRequest& request) {
  if (request.argv.empty() || request.argv[0].empty()) throw ErrnoError(ENOENT);

  SpawnSetup s;
  Check(posix_spawn_file_actions_init(&s.actions));
  s.actionsReady = true;
  Check(posix_spawnattr_init(&s.attrs));
  s.attrsReady = true;

  Check(posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0));
  Check(posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0));
  int pipeFds[2] = {-1, -1};
  struct PipeEnds {
    int* fds;
    ~PipeEnds() {
      for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) ::close(fds[i]);
    }
  } pipeEnds{pipeFds};
  if (request.errorOutputPath.empty() && request.captureErrorOutput) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw ErrnoError(errno);
    // Our end never blocks: the wait loop only takes what is there.
    if (::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) != 0) throw ErrnoError(errno);
    Check(posix_spawn_file_actions_adddup2(&s.actions, pipeFds[1], 2));
  } else if (request.errorOutputPath.empty()) {
    Check(posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0));
  } else {
    // Opened here, not in the child, so a bad error file is not mistaken for a
    // program that cannot start.
    s.errorFd = ::open(request.errorOutputPath.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.errorFd < 0) throw ErrnoError(errno);
    Check(posix_spawn_file_actions_adddup2(&s.actions, s.errorFd, 2));
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors the program happens to hold without close-on-exec stay here.
  Check(posix_spawn_file_actions_addclosefrom_np(&s.actions, 3));
#endif

  // The child starts with no blocked signals and default dispositions, whatever
  // this program (or its toolkit) ignores or blocks for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  Check(posix_spawnattr_setsigmask(&s.attrs, &none));
  Check(posix_spawnattr_setsigdefault(&s.attrs, &all));
  Check(posix_spawnattr_setflags(&s.attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const bool search = request.argv[0].find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, argv[0], &s.actions, &s.attrs, argv.data(), environ)
                  : posix_spawn(&pid, argv[0], &s.actions, &s.attrs, argv.data(), environ);
  // A folder on PATH that this user may not search (root's own, kept by su)
  // makes the search end with EACCES even when no such program exists
  // anywhere: that is a program not found, not one refused.
  if (search && rc == EACCES && !FoundOnPath(request.argv[0])) rc = ENOENT;
  if (rc != 0) throw ErrnoError(rc);

  ChildProcess child;
  child.pid_ = pid;
  child.windowStyle_ = request.windowStyle;
  if (pipeFds[0] >= 0) {
    child.errorPipe_ = pipeFds[0];
    pipeFds[0] = -1;
  }
  return child;
}

}  // namespace vt
