#include "Converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

void EnsurePrivateFolder(const std::string& folder) {
  const std::string temp = TempFolder();
  struct stat st {};
  if (::stat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw AppError(err::kPathNotFound, "Path not found: the temporary folder " + temp);
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    throw NotPrivate("the temporary folder " + temp + " (writable by everyone, not sticky)");

  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits from 0700; ours needs exactly those.
    if (::chmod(folder.c_str(), 0700) != 0) throw ErrnoError(errno);
  } else if (errno != EEXIST) {
    throw ErrnoError(errno);
  }
  if (::lstat(folder.c_str(), &st) != 0) throw ErrnoError(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      (st.st_mode & S_IRWXU) != S_IRWXU)
    throw NotPrivate(folder);
}

bool ReadAll(int fd, unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// True only for a regular file of ours, executable by us, holding exactly
// payload. Links are not followed.
bool IsPlacedCopy(const std::string& path, const std::vector<unsigned char>& payload) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IXUSR) == 0 ||
      (st.st_mode & 022) != 0 || static_cast<unsigned long long>(st.st_size) != payload.size())
    return false;
  std::vector<unsigned char> bytes(payload.size() + 1);
  if (!ReadAll(fd.get(), bytes.data(), payload.size())) return false;
  // Nothing may follow: the file could have grown since fstat.
  ssize_t extra = ::read(fd.get(), bytes.data() + payload.size(), 1);
  if (extra != 0) return false;
  return payload.empty() || std::memcmp(bytes.data(), payload.data(), payload.size()) == 0;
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

}  // namespace

std::string ConverterFolder() {
  return TempFolder() + "/vantorel-" + std::to_string(::geteuid());
}

std::string ConverterPath() { return ConverterFolder() + "/" + kConverterFileName; }

std::string PlaceConverter(const std::vector<unsigned char>& payload) {
  const std::string folder = ConverterFolder();
  EnsurePrivateFolder(folder);
  const std::string path = folder + "/" + kConverterFileName;
  if (IsPlacedCopy(path, payload)) return path;

  std::string temp = folder + "/." + kConverterFileName + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) throw ErrnoError(errno);
  try {
    WriteAll(fd.get(), payload);
    if (::fchmod(fd.get(), 0700) != 0) throw ErrnoError(errno);
    // Closed before it can be run: a program still open for writing cannot start.
    if (::close(fd.release()) != 0) throw ErrnoError(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw ErrnoError(errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return path;
}

void RemoveConverterCopy(const std::string& copy, EventPump* pump) {
  if (!copy.empty()) RemoveFile(copy, pump);
}

Command ConverterCommand(const std::string& converterPath, int quality,
                         const std::string& outputPath, const std::string& inputPath) {
  Command command(converterPath);
  command.Arg("-q").Arg(std::to_string(quality)).Arg("-out").Arg("jpeg").Arg("-o");
  command.QuotedArg(outputPath).QuotedArg(inputPath);
  return command;
}

}  // namespace vt
