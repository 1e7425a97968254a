#include "Main.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "AppError.h"
#include "FileSystem.h"
#include "FolderWalk.h"

namespace vt {
namespace {

char Separator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

// Positions found by the folder and extension helpers are kept in 16 bits, as
// callers have always seen them: beyond 32767 is an overflow, not a result.
// Positions count bytes of the UTF-8 text, from 1.
void CheckPosition16(size_t index) {
  if (index + 1 > 32767) throw AppError(err::kOverflow, "Overflow");
}

// Every non-overlapping pair of separators becomes one, in a single pass from
// the left: a run of n becomes n / 2 + n % 2.
std::string CollapsePairs(const std::string& text, char sep) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == sep && i + 1 < text.size() && text[i + 1] == sep) ++i;
  }
  return out;
}

}  // namespace

std::string GetFileNameFromPath(const std::string& path, PathStyle style) {
  auto pos = path.rfind(Separator(style));
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string GetFolderFromPath(const std::string& path, PathStyle style) {
  auto pos = path.rfind(Separator(style));
  if (pos == std::string::npos) return std::string();
  CheckPosition16(pos);
  return path.substr(0, pos + 1);
}

std::string RemoveExtension(const std::string& name) {
  if (name.empty()) return name;
  auto pos = name.rfind('.');
  if (pos == std::string::npos) return name;
  CheckPosition16(pos);
  return pos >= 1 ? name.substr(0, pos) : name;
}

std::string FixDoubleBackslashes(const std::string& path, PathStyle style) {
  const char sep = Separator(style);
  if (path.empty() || path[0] != sep) return CollapsePairs(path, sep);
  size_t p = path.find_first_not_of(sep);
  std::string rest = p == std::string::npos ? std::string() : path.substr(p);
  // "\\server\share" keeps its network prefix; "/" has no such form, and a
  // leading "//" must not reach the file list.
  std::string lead = style == PathStyle::Windows ? std::string(2, sep) : std::string(1, sep);
  return lead + CollapsePairs(rest, sep);
}

bool FileExists(const std::string& path) {
  try {
    FileModificationTime(path);
    return true;
  } catch (...) {
    return false;
  }
}

bool FolderExists(const std::string& path) { return WalkFolderExists(path); }

int FileCreationError(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  if (folder.empty()) return ENOENT;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  // A name of our own that nothing else uses: a clash is only tried again,
  // never opened, so no file of the user's is ever touched.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string probe = base + ".vantorel-write-test-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter++) + "-" +
                              std::to_string(std::random_device{}());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
  }
  return EEXIST;
}

void WriteBytesToFile(const std::vector<unsigned char>& bytes, const std::string& path,
                      EventPump* pump) {
  if (pump) pump->DoEvents();
  if (FileExists(path)) return;
  WriteNewFile(path, bytes);
}

void RemoveFile(const std::string& path, EventPump* pump) {
  try {
    if (pump) pump->DoEvents();
  } catch (...) {
  }
  try {
    DeleteFileEntry(path);
    return;
  } catch (...) {
  }
  try {
    ForceDeleteFile(path);
  } catch (...) {
  }
}

// "Force" means: delete a file even when its own permission bits say read-only.
// Here that is what removing a name always does, since only the folder's
// permission decides; nothing about the folder is changed to get a file out.
// So the second attempt of RemoveFile differs from the first only in that its
// failure is reported to the caller.
void ForceDeleteFile(const std::string& path) { DeleteFileEntry(path); }

bool ListViewHasItem(const FileRows& list, const std::string& text) {
  const int count = list.Count();
  bool found = false;
  for (int i = 1; i <= count; ++i) {
    if (list.RowText(i) == text) found = true;
  }
  return found;
}

}  // namespace vt
