/*
 * Turns stat, open/write/close and unlink into calls that throw an AppError that ErrnoError picks
 * from the errno. FileAttributes and FileModificationTime share one stat through StatOrThrow.
 * WriteNewFile and DeleteFileEntry first remap a few errno values to the meaning their callers
 * expect.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vt {

// Any errno not listed here, EEXIST from WriteNewFile for instance, falls to the general access
// error.
AppError ErrnoError(int e) {
  switch (e) {
    case ENOENT:
      return AppError(err::kFileNotFound, "File not found");
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return AppError(err::kPathNotFound, "Path not found");
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return AppError(err::kPermissionDenied, "Permission denied");
    case ENOMEM:
      return AppError(err::kOutOfMemory, "Out of memory");
    default:
      return AppError(err::kPathFileAccess, "Path/File access error");
  }
}

namespace {

struct stat StatOrThrow(const std::string& path) {
  struct stat st {};
  // An empty name would otherwise be a valid lookup relative to nothing.
  if (path.empty()) throw ErrnoError(ENOENT);
  if (::stat(path.c_str(), &st) != 0) throw ErrnoError(errno);
  return st;
}

}  // namespace

int FileAttributes(const std::string& path) {
  struct stat st = StatOrThrow(path);
  int attrs = kAttrNormal;
  if (S_ISDIR(st.st_mode)) attrs |= kAttrDirectory;
  // Only the owner's write bit counts, not whether this process could write.
  if ((st.st_mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  auto slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // Trailing slashes are dropped first, so "/a/.git/" yields ".git" and is hidden; ".", ".." and
  // the root "/" (whose name is left empty) are not.
  if (name.size() > 1 && name[0] == '.' && name != "..") attrs |= kAttrHidden;
  return attrs;
}

std::time_t FileModificationTime(const std::string& path) {
  return StatOrThrow(path).st_mtime;
}

void WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  if (path.empty()) throw ErrnoError(ENOENT);
  // O_EXCL makes an existing name, link or not, fail instead of being overwritten; the umask
  // narrows the 0666 mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    // With O_CREAT a missing name can only mean a missing folder on the way.
    throw ErrnoError(errno == ENOENT ? ENOTDIR : errno);
  }
  size_t done = 0;
  int failure = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A close error counts only when every write succeeded, and an interrupted close is not taken as
  // a failure.
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    throw ErrnoError(failure);
  }
}

void DeleteFileEntry(const std::string& path) {
  if (path.empty()) throw ErrnoError(ENOENT);
  if (::unlink(path.c_str()) != 0) {
    int e = errno;
    // A folder is not a file: answer as for a missing file.
    if (e == EISDIR) e = ENOENT;
    throw ErrnoError(e);
  }
}

}  // namespace vt
