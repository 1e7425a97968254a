/*
 * Turns POSIX directory and stat calls into what the folder import uses: attribute values,
 * wildcard-filtered file lists and one-pass folder listings. Names stay raw bytes; DecodeAt reads
 * them as code points, mapping bytes outside valid UTF-8 to distinct values from kNotACodePoint
 * up, and FoldCase lowers letters so Glob compares case-insensitively. ShellAttributes and
 * FolderIdentity throw AppError via FolderErrorNumber, while SearchFolderFiles and FolderReader
 * give empty results or an errno. FolderReader opens in its constructor and Read closes the
 * folder, so a second Read returns EBADF.
 */
#include "DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AppError.h"
#include "NaturalOrder.h"

namespace vt {
namespace {

// Decodes the code point at text[i] and advances i. A byte that does not start
// a valid sequence (overlong forms, surrogates and values past U+10FFFF count
// as invalid) comes back as 0x110000 + byte, outside Unicode, so it equals
// only itself.
constexpr char32_t kInvalidBase = kNotACodePoint;

// Example: C3 A9 gives 0xE9 and advances i by 2; E0 80 80 decodes to 0, below the 0x800 minimum,
// so it comes back as the invalid value for E0 with i advanced by 1.
char32_t DecodeAt(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // Lead bytes C0, C1 and F5..FF fall to the invalid branch, as they can only begin overlong or
  // out-of-range forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
    minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    minimum = 0x10000;
  } else {
    ++i;
    return kInvalidBase + b0;
  }
  // The last continuation byte sits at i + extra and must lie inside the text; a sequence cut off
  // at the end is invalid.
  if (i + extra >= text.size()) {
    ++i;
    return kInvalidBase + b0;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kInvalidBase + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Advancing by one on any failure lets the next byte be read as the start of its own character.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalidBase + b0;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

// Simple case folding of the letters people put in file names; enough for
// extensions and for the scripts whose case pairs sit at fixed distances.
char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Latin-1 capitals, skipping 0xD7, the multiplication sign; each lower partner sits 32 above.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Pairs here mostly put the capital on an even code: 0x100 gives 0x101. In 0x139..0x148 and
  // 0x179..0x17E they start on odd codes, so 0x139 gives 0x13A. The listed exceptions are left as
  // they are.
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These Cyrillic capitals have their partners 80 above, at 0x450..0x45F.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Iterative glob with one backtrack point for the last "*": linear for the
// patterns people type, never exponential.
template <typename Unit>
bool Glob(const Unit* p, std::size_t pn, const Unit* s, std::size_t sn) {
  // starP marks the last "*" and starS where its run currently ends; on a mismatch the star takes
  // one more character and matching resumes after it. Example: "*.txt" against "a.b.txt" fails at
  // "b", then lets the star take "a." and "a.b", and matches.
  std::size_t pi = 0, si = 0;
  std::size_t starP = static_cast<std::size_t>(-1), starS = 0;
  while (si < sn) {
    if (pi < pn && p[pi] == static_cast<Unit>('*')) {
      starP = pi++;
      starS = si;
    } else if (pi < pn && (p[pi] == static_cast<Unit>('?') || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (starP != static_cast<std::size_t>(-1)) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < pn && p[pi] == static_cast<Unit>('*')) ++pi;
  return pi == pn;
}

bool MatchOnce(std::string_view pattern, std::string_view name) {
  // Pure ASCII skips decoding: bytes are lowered and compared as chars.
  if (IsAscii(pattern) && IsAscii(name)) {
    char pbuf[256], sbuf[256];
    std::string pl, sl;
    const char* pp;
    const char* sp;
    auto lower = [](std::string_view in, char* buf, std::string& big) -> const char* {
      char* out = buf;
      // Up to 256 bytes use the stack buffer, longer texts the string; no terminator is written,
      // as Glob works from sizes.
      if (in.size() > sizeof pbuf) {
        big.resize(in.size());
        out = big.data();
      }
      for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      }
      return out;
    };
    pp = lower(pattern, pbuf, pl);
    sp = lower(name, sbuf, sl);
    return Glob(pp, pattern.size(), sp, name.size());
  }
  // Elsewhere folded code points are compared, so "?" takes one character whatever its byte
  // length, and an invalid byte is one unit.
  std::u32string p, s;
  for (std::size_t i = 0; i < pattern.size();) p.push_back(FoldCase(DecodeAt(pattern, i)));
  for (std::size_t i = 0; i < name.size();) s.push_back(FoldCase(DecodeAt(name, i)));
  return Glob(p.data(), p.size(), s.data(), s.size());
}

std::string WithoutTrailingSlashes(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void ThrowFolderError(int e, const std::string& path) {
  const int number = FolderErrorNumber(e);
  const char* text = number == err::kPermissionDenied ? "Permission denied"
                     : number == err::kPathNotFound   ? "Path not found"
                                                      : "Path/File access error";
  (void)path;
  throw AppError(number, text);
}

}  // namespace

int FolderErrorNumber(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return err::kPermissionDenied;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return err::kPathNotFound;
    default:
      return err::kPathFileAccess;
  }
}

int ShellAttributes(const std::string& path) {
  if (path.empty()) throw AppError(err::kPathNotFound, "Path not found");
  const std::string p = WithoutTrailingSlashes(path);
  struct stat own {};
  // lstat sees the link itself, so kReparsePoint marks only links and the name is judged from the
  // link's own path.
  if (lstat(p.c_str(), &own) != 0) ThrowFolderError(errno, p);
  int value = 0;
  struct stat target = own;
  if (S_ISLNK(own.st_mode)) {
    value |= shattr::kReparsePoint;
    // If the target cannot be read, the link's own stat stands; it is no folder, so the entry is
    // judged as a file.
    if (stat(p.c_str(), &target) != 0) target = own;  // dangling: judged as a file
  }
  const bool folder = S_ISDIR(target.st_mode);
  const std::string name = LastComponent(p);
  // Example: ".config" is hidden; "." and ".." are not.
  const bool hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
  if (folder) {
    value |= shattr::kDirectory;
    if (hidden) value |= shattr::kHidden | shattr::kSystem;
  } else {
    value |= shattr::kArchive;
    if (hidden) value |= shattr::kHidden;
    // target is still a link only when dangling; such an entry gets no read-only bit.
    if (!S_ISLNK(target.st_mode) && (target.st_mode & S_IWUSR) == 0) value |= shattr::kReadOnly;
  }
  return value;
}

bool IsRootFolder(const std::string& path) {
  if (path.empty()) return false;
  // Example: "/" and "//" give true; "/a" and "" give false.
  for (char c : path)
    if (c != '/') return false;
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (MatchOnce(pattern, name)) return true;
  // Example: "*.*" first fails against "README", then "*" matches it; "x.*" retries as "x".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
    return MatchOnce(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

std::vector<FoundFile> SearchFolderFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FoundFile> found;
  const std::string dirPath = folder.empty() ? std::string(".") : folder;
  DIR* dir = opendir(dirPath.c_str());
  // An unreadable folder gives an empty list rather than an error.
  if (!dir) return found;
  const int fd = dirfd(dir);
  while (true) {
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) break;
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    // Folders the directory itself reports are dropped without a stat.
    if (e->d_type == DT_DIR) continue;
    const std::string_view nameView(name);
    if (!WildcardMatch(pattern, nameView)) continue;
    FoundFile f;
    f.name.assign(nameView);
    if (e->d_type == DT_REG) {
      f.regular = true;
    } else {
      struct stat st {};
      if (e->d_type == DT_LNK) {
        f.link = true;
      } else if (e->d_type == DT_UNKNOWN) {
        // With no type from the directory, lstat tells whether the entry itself is a link.
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) f.link = true;
      }
      // stat follows links: a link to a folder is dropped like a folder, and an entry stat cannot
      // read stays with regular false.
      if (fstatat(fd, name, &st, 0) == 0) {
        if (S_ISDIR(st.st_mode)) continue;
        f.regular = S_ISREG(st.st_mode);
      }
    }
    found.push_back(std::move(f));
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return NaturalLess(a.name, b.name); });
  return found;
}

SubFolder FolderIdentity(const std::string& path) {
  struct stat st {};
  // stat follows links, so two paths to the same folder give the same device and inode.
  if (stat(path.c_str(), &st) != 0) ThrowFolderError(errno, path);
  SubFolder id;
  id.name = LastComponent(WithoutTrailingSlashes(path));
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

FolderReader::FolderReader(const std::string& path) {
  DIR* dir = opendir(path.empty() ? "." : path.c_str());
  // errno is saved at once, before later calls can change it, for error() and Read.
  if (!dir) error_ = errno;
  dir_ = dir;
}

FolderReader::~FolderReader() {
  if (dir_) closedir(static_cast<DIR*>(dir_));
}

int FolderReader::Read(bool followLinks, FolderEntries& out) {
  // A folder that never opened returns the saved errno; one already read returns EBADF.
  if (!dir_) return error_ ? error_ : EBADF;
  DIR* dir = static_cast<DIR*>(dir_);
  const int fd = dirfd(dir);
  int failure = 0;
  // The entry type from the directory itself saves a stat per file; only
  // subfolders (for their identity) and links (for their target) are asked.
  while (true) {
    // Cleared before each readdir, because a null result means the end when errno stays 0 and a
    // failure otherwise.
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      failure = errno;
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = e->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      // Without a type from the directory, lstat decides and unreadable entries are skipped; a
      // folder found this way already has its identity in st and is stored at once.
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Anything other than folder, link or file becomes DT_FIFO, which no branch below keeps.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      if (type == DT_DIR) {
        out.folders.push_back({name, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
        continue;
      }
    }
    if (type == DT_REG) {
      out.files.push_back({name, true, false});
    } else if (type == DT_DIR) {
      // lstat both gives the identity and confirms the entry is still a folder.
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      out.folders.push_back({name, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    } else if (type == DT_LNK) {
      // stat follows the link, so st holds the target's identity and type.
      if (fstatat(fd, name, &st, 0) != 0) continue;  // dangling
      if (S_ISDIR(st.st_mode)) {
        if (followLinks)
          out.folders.push_back({name, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
      } else if (S_ISREG(st.st_mode)) {
        out.files.push_back({name, true, true});
      }
    }
  }
  // dir_ is cleared so the destructor does not close the folder again.
  closedir(dir);
  dir_ = nullptr;
  // Only folders are sorted; files stay in read order for callers to filter.
  std::sort(out.folders.begin(), out.folders.end(),
            [](const SubFolder& a, const SubFolder& b) { return NaturalLess(a.name, b.name); });
  return failure;
}

char32_t NextCodePoint(std::string_view text, std::size_t& i) { return DecodeAt(text, i); }

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (DecodeAt(text, i) >= kInvalidBase) return false;
  return true;
}

std::size_t CodePointCount(std::string_view text) {
  std::size_t n = 0;
  // Each DecodeAt call advances at least one byte, so the loop ends. Example: "aé" gives 2; a lone
  // 0xFF byte counts as 1.
  for (std::size_t i = 0; i < text.size(); ++n) DecodeAt(text, i);
  return n;
}

}  // namespace vt
