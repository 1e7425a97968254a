#pragma once
// Real conditions for the reliability tests: temp folders, TGA files, exact
// snapshots of a file (bytes and modification time), a private mount
// namespace for full or read-only file systems, and the converter run the way
// the program runs it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Converter.h"
#include "modProcess.h"
#include "support/TestSupport.h"

namespace vt::rel {

namespace fs = std::filesystem;

// Temp folders, environment overrides and whole-file reads and writes are the
// shared ones; Entries below is this area's own (a missing folder is empty).
using test::ReadBytes;
using test::ScopedEnv;
using test::TempDir;
using test::WriteBytes;

// An uncompressed 24-bit true-colour TGA, bottom-up, with a pattern that
// does not compress to nothing.
inline std::string MakeTga(unsigned width, unsigned height, unsigned seed = 1) {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(width & 0xFF), t[13] = char(width >> 8);
  t[14] = char(height & 0xFF), t[15] = char(height >> 8);
  t[16] = 24;
  const std::size_t pixels = std::size_t(width) * height;
  t.resize(18 + pixels * 3);
  char* p = t.data() + 18;
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < pixels; ++i, p += 3) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    p[0] = char(x), p[1] = char(x >> 8), p[2] = char((i / width) * 7 + (i % width));
  }
  return t;
}

// What a file is: its bytes and its modification time to the nanosecond.
struct Snapshot {
  bool exists = false;
  std::string bytes;
  std::int64_t mtimeNs = 0;
  bool operator==(const Snapshot&) const = default;
};

inline Snapshot Snap(const std::string& path) {
  Snapshot s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.bytes = ReadBytes(path);
  s.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// Every name in a folder, hidden ones included; empty when it is missing.
inline std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// True when the JPEG is whole: starts with SOI and ends with EOI.
inline bool IsWholeJpeg(const std::string& bytes) {
  return bytes.size() > 4 && bytes.compare(0, 2, "\xFF\xD8") == 0 &&
         bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

// The converter program this build made.
inline std::string ConverterFile() {
#ifdef VT_CONVERTER_FILE
  return VT_CONVERTER_FILE;
#else
  return {};
#endif
}

#define VT_NEED_CONVERTER()                                                                   \
  do {                                                                                        \
    if (::vt::rel::ConverterFile().empty() || ::access(::vt::rel::ConverterFile().c_str(), X_OK) != 0) \
      GTEST_SKIP() << "this build has no vantorel-convert";                                  \
  } while (0)

class QuietPump : public EventPump {
 public:
  void DoEvents() override { ++count; }
  int count = 0;
};

// Runs the converter for one file exactly as a batch run does: its command
// from ConverterCommand, started hidden and waited for by RunProcessAndWait.
// The converter's error output lands in *errorText when given.
inline int RunConverter(const std::string& input, const std::string& output, int quality = 85,
                        std::string* errorText = nullptr) {
  Command command = ConverterCommand(ConverterFile(), quality, output, input);
  std::string errFile;
  if (errorText) {
    errFile = (fs::temp_directory_path() / ("vt-rel-stderr-" + std::to_string(::getpid()))).string();
    command.errorOutputPath = errFile;
  }
  QuietPump pump;
  const int code = RunProcessAndWait(command, 0, nullptr, "", 0, 1, pump,
                                     [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  if (errorText) {
    *errorText = ReadBytes(errFile);
    ::unlink(errFile.c_str());
  }
  return code;
}

// Mounts need a mount namespace of our own, so nothing we mount is seen
// outside this test process (and everything goes when it ends). Returns why
// not, or "" when the process now has one.
inline std::string PrivateMountNamespace() {
  static const std::string reason = [] {
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("no private mount namespace (unshare: ") + std::strerror(errno) + ")";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private (") + std::strerror(errno) + ")";
    return std::string();
  }();
  return reason;
}

// A mount on a folder for the life of the object.
class ScopedMount {
 public:
  // A tmpfs of the given size in KiB, with extra options such as "noexec".
  static std::optional<ScopedMount> Tmpfs(const std::string& at, unsigned sizeKiB, const std::string& extra = "",
                                          std::string* why = nullptr) {
    std::string data = "size=" + std::to_string(sizeKiB) + "k,mode=0777";
    unsigned long flags = 0;
    if (extra == "noexec") flags |= MS_NOEXEC;
    if (::mount("tmpfs", at.c_str(), "tmpfs", flags, data.c_str()) != 0) {
      if (why) *why = std::string("mount tmpfs: ") + std::strerror(errno);
      return std::nullopt;
    }
    return ScopedMount(at);
  }
  // The folder, bound onto itself and made read-only.
  static std::optional<ScopedMount> ReadOnly(const std::string& at, std::string* why = nullptr) {
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      if (why) *why = std::string("bind mount: ") + std::strerror(errno);
      return std::nullopt;
    }
    ScopedMount m(at);
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      if (why) *why = std::string("read-only remount: ") + std::strerror(errno);
      return std::nullopt;
    }
    return m;
  }
  ScopedMount(ScopedMount&& o) noexcept : at_(std::move(o.at_)) { o.at_.clear(); }
  ScopedMount& operator=(ScopedMount&& o) noexcept {
    if (this != &o) {
      if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
      at_ = std::move(o.at_);
      o.at_.clear();
    }
    return *this;
  }
  ~ScopedMount() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  explicit ScopedMount(std::string at) : at_(std::move(at)) {}
  std::string at_;
};

#define VT_NEED_PRIVATE_MOUNTS()                                             \
  do {                                                                       \
    const std::string vt_why = ::vt::rel::PrivateMountNamespace();           \
    if (!vt_why.empty()) GTEST_SKIP() << vt_why;                             \
  } while (0)

// True when the process holds a file open under folder (for a file being
// written there: the converter's output while it is on its way to disk).
inline bool HoldsFileUnder(pid_t pid, const std::string& folder) {
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fdDir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strncmp(target, folder.c_str(), folder.size()) == 0 && target[folder.size()] == '/') {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Single-letter state of a process ('R' running, 'S' asleep, 'Z' ended but
// not yet reaped), '?' when it is gone.
inline char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// Watches a running process until it holds a file open under folder (true)
// or ends (false). The process is set to the lowest priority first, so on a
// busy machine its write stretches out and this watcher, which spins, sees it.
inline bool WaitUntilWritingUnder(pid_t pid, const std::string& folder) {
  ::setpriority(PRIO_PROCESS, id_t(pid), 19);
  for (;;) {
    if (HoldsFileUnder(pid, folder)) return true;
    const char state = ProcessState(pid);
    if (state == 'Z' || state == 'X' || state == '?') return false;
  }
}

// Makes a named pipe harmless for a test: should anyone still be blocked
// opening or reading it after a grace period, the guard opens its other end,
// which lets them go, and notes that it had to.
class FifoGuard {
 public:
  explicit FifoGuard(std::string fifo) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      while (!done_) {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          hung_ = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~FifoGuard() { Stop(); }
  // True when someone was still waiting on the pipe after the grace period.
  bool Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return hung_;
  }

 private:
  std::string fifo_;
  std::atomic<bool> done_{false}, hung_{false};
  std::thread thread_;
};

}  // namespace vt::rel
