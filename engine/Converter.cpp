#include "Converter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "AppError.h"
#include "FileSystem.h"
#include "Main.h"
#include "Paths.h"

namespace vt {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

AppError NotPrivate(const std::string& what) {
  return AppError(err::kPermissionDenied,
                  "Permission denied: " + what +
                      " is not private to this user; the converter is not placed there");
}

void WriteAll(int fd, const std::vector<unsigned char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ErrnoError(errno);
    done += static_cast<size_t>(n);
  }
}

// The start time of a process (clock ticks since boot, field 22 of its stat
// line): with the id it names one process, since ids are reused. "" when it
// cannot be read.
std::string ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(all.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return {};
}

// Deletes what is in the folder open as fd (one level: a run folder holds
// only files) and the folder itself, by name in parent, without following
// links anywhere.
void RemoveFolderAt(int parent, const std::string& name, int fd) {
  if (int dupFd = ::dup(fd); dupFd >= 0) {
    if (DIR* d = ::fdopendir(dupFd)) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      for (const auto& n : names) ::unlinkat(fd, n.c_str(), 0);
      ::closedir(d);
    } else {
      ::close(dupFd);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

void RemoveFolder(const std::string& folder) {
  const auto slash = folder.find_last_of('/');
  if (slash == std::string::npos) return;
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  const int p = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (p < 0) return;
  const int fd = ::openat(p, folder.c_str() + slash + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    RemoveFolderAt(p, folder.substr(slash + 1), fd);
    ::close(fd);
  }
  ::close(p);
}

// The run folders of this process that are in use, for a window that closes
// in the middle of a run.
std::mutex g_inProgressLock;
std::vector<std::string> g_inProgress;

void NoteInProgress(const std::string& folder, bool on) {
  std::lock_guard<std::mutex> hold(g_inProgressLock);
  auto it = std::find(g_inProgress.begin(), g_inProgress.end(), folder);
  if (on && it == g_inProgress.end()) g_inProgress.push_back(folder);
  if (!on && it != g_inProgress.end()) g_inProgress.erase(it);
}

// A location a run folder may go into: a folder that, when others may write
// to it, carries the sticky bit (so nobody else can rename our folder away).
void CheckLocation(const std::string& location, const std::string& what) {
  struct stat st {};
  if (::stat(location.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw AppError(err::kPathNotFound, "Path not found: " + what + " " + location);
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    throw NotPrivate(what + " " + location + " (writable by everyone, not sticky)");
}

// Makes a fresh private folder in location and places the payload in it.
// Returns false, leaving nothing behind, when a program there cannot be run.
bool PlaceIn(const std::string& location, const std::vector<unsigned char>& payload, std::string& folder,
             std::string& path, int& lock) {
  std::string name = location + "/" + RunFolderPrefix() + std::to_string(::getpid()) + "-" +
                     ProcessStartTime(::getpid()) + "-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) throw ErrnoError(errno);
  folder = name;
  struct stat st {};
  // The umask may have taken bits from 0700; ours needs exactly those.
  if (::chmod(folder.c_str(), 0700) != 0 || ::lstat(folder.c_str(), &st) != 0) {
    const int e = errno;
    RemoveFolder(folder);
    folder.clear();
    throw ErrnoError(e);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    // Not what mkdtemp made: someone else's, so it is left alone.
    const std::string what = folder;
    folder.clear();
    throw NotPrivate(what);
  }
  lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock >= 0) ::flock(lock, LOCK_EX | LOCK_NB);
  NoteInProgress(folder, true);
  auto undo = [&] {
    NoteInProgress(folder, false);
    RemoveFolder(folder);
    if (lock >= 0) ::close(lock);
    lock = -1;
    folder.clear();
    path.clear();
  };
  path = folder + "/" + kConverterFileName;
  try {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) throw ErrnoError(errno);
    WriteAll(fd.get(), payload);
    if (::fchmod(fd.get(), 0700) != 0) throw ErrnoError(errno);
    // Closed before it can be run: a program still open for writing cannot start.
    if (::close(fd.release()) != 0) throw ErrnoError(errno);
  } catch (...) {
    undo();
    throw;
  }
  struct statvfs vfs {};
  const bool noexec = ::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
  if (noexec || ::access(path.c_str(), X_OK) != 0) {
    undo();
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ConverterLocations() {
  std::vector<std::string> where{TempFolder()};
  auto absolute = [](const char* v) { return v && v[0] == '/' ? std::string(v) : std::string(); };
  if (std::string runtime = absolute(std::getenv("XDG_RUNTIME_DIR")); !runtime.empty())
    where.push_back(runtime);
  std::string cache = absolute(std::getenv("XDG_CACHE_HOME"));
  if (cache.empty()) {
    if (std::string home = absolute(std::getenv("HOME")); !home.empty()) cache = home + "/.cache";
  }
  if (!cache.empty()) where.push_back(cache + "/vantorel");
  return where;
}

std::string RunFolderPrefix() { return "vantorel-" + std::to_string(::geteuid()) + "-run-"; }

ConverterCopy::ConverterCopy(ConverterCopy&& other) noexcept { *this = std::move(other); }

ConverterCopy& ConverterCopy::operator=(ConverterCopy&& other) noexcept {
  if (this != &other) {
    Remove();
    folder_ = std::move(other.folder_);
    path_ = std::move(other.path_);
    lock_ = other.lock_;
    other.folder_.clear();
    other.path_.clear();
    other.lock_ = -1;
  }
  return *this;
}

ConverterCopy ConverterCopy::Place(const std::vector<unsigned char>& payload) {
  RemoveStaleRunFolders();
  const std::vector<std::string> locations = ConverterLocations();
  std::string refused;  // why the later locations were passed over
  for (size_t i = 0; i < locations.size(); ++i) {
    const std::string& location = locations[i];
    ConverterCopy copy;
    bool runs = false;
    if (i == 0) {
      // The temporary folder is checked as ever: what fails there is reported.
      CheckLocation(location, "the temporary folder");
      runs = PlaceIn(location, payload, copy.folder_, copy.path_, copy.lock_);
    } else {
      try {
        if (location == locations.back() && location.ends_with("/vantorel")) {
          // The cache folder may not exist yet.
          ::mkdir(location.substr(0, location.size() - 9).c_str(), 0700);
          ::mkdir(location.c_str(), 0700);
        }
        CheckLocation(location, "the folder");
        runs = PlaceIn(location, payload, copy.folder_, copy.path_, copy.lock_);
      } catch (const AppError& e) {
        refused += "; " + e.Description();
        continue;
      }
    }
    if (runs) return copy;
    refused += "; " + location + " does not allow running programs";
  }
  throw AppError(err::kPermissionDenied,
                 "Permission denied: no private folder allows running the converter" + refused);
}

void ConverterCopy::Remove() noexcept {
  if (!folder_.empty()) {
    RemoveFolder(folder_);
    NoteInProgress(folder_, false);
  }
  if (lock_ >= 0) ::close(lock_);
  folder_.clear();
  path_.clear();
  lock_ = -1;
}

int RemoveStaleRunFolders() {
  const std::string prefix = RunFolderPrefix();
  int removed = 0;
  for (const std::string& location : ConverterLocations()) {
    const int base = ::open(location.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) continue;
    std::vector<std::string> names;
    if (int scan = ::dup(base); scan >= 0) {
      if (DIR* d = ::fdopendir(scan)) {
        while (dirent* e = ::readdir(d)) {
          if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(e->d_name);
        }
        ::closedir(d);
      } else {
        ::close(scan);
      }
    }
    for (const std::string& name : names) {
      // <pid>-<start time>-<random>
      const std::string rest = name.substr(prefix.size());
      const auto a = rest.find('-'), b = rest.find('-', a == std::string::npos ? a : a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string pidText = rest.substr(0, a), start = rest.substr(a + 1, b - a - 1);
      if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9)
        continue;
      const int fd = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      bool stale = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
      // A living run holds its folder locked (seen across process id spaces);
      // its process id and start time cover the moment before it takes the lock.
      if (stale && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) stale = false;
      if (stale) {
        const pid_t pid = static_cast<pid_t>(std::stol(pidText));
        const bool exists = ::kill(pid, 0) == 0 || errno == EPERM;
        if (exists) {
          const std::string now = ProcessStartTime(pid);
          stale = !now.empty() && now != start;
        }
      }
      if (stale) {
        RemoveFolderAt(base, name, fd);
        ++removed;
      }
      ::close(fd);
    }
    ::close(base);
  }
  return removed;
}

void RemoveRunFoldersInProgress() noexcept {
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> hold(g_inProgressLock);
    folders.swap(g_inProgress);
  }
  for (const auto& f : folders) RemoveFolder(f);
}

Command ConverterCommand(const std::string& converterPath, int quality,
                         const std::string& outputPath, const std::string& inputPath) {
  Command command(converterPath);
  command.Arg("-q").Arg(std::to_string(quality)).Arg("-out").Arg("jpeg").Arg("-o");
  command.QuotedArg(outputPath).QuotedArg(inputPath);
  return command;
}

}  // namespace vt
