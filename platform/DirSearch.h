#pragma once
// Folder walking for the import: the attribute value of an entry as the folder
// scan judges it, a wildcard search over one folder's files, and the listing of
// one folder's entries. Names are the raw bytes of the file system: matching
// and ordering read them as UTF-8 where they are, byte by byte elsewhere.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// The attribute bits the folder scan tests, in the values it compares with.
namespace shattr {
inline constexpr int kReadOnly = 1;        // a file whose owner has no write permission
inline constexpr int kHidden = 2;          // the name begins with "."
inline constexpr int kSystem = 4;          // a hidden folder (dot-folders are settings stores)
inline constexpr int kDirectory = 16;      // a folder, also behind a symbolic link
inline constexpr int kArchive = 32;        // every entry that is not a folder
inline constexpr int kReparsePoint = 1024; // the entry itself is a symbolic link
}  // namespace shattr

// The attribute value of the entry at path, built from the bits above. The
// link itself decides kReparsePoint and the name; the link's target decides
// folder or file (a dangling link counts as a file). Read-only is given to
// files only: a folder's write bit says nothing about its files. A trailing
// "/" is ignored, so "a/link/" is judged as the link "a/link".
// Throws AppError 76 (path not found), 70 (permission denied) or 75.
int ShellAttributes(const std::string& path);

// True for the root folder "/" (in any spelling made of slashes only).
bool IsRootFolder(const std::string& path);

// The AppError number a failed folder lookup or listing gets from errno:
// 70 for EACCES/EPERM, 76 for a missing path (ENOENT, ENOTDIR, ENAMETOOLONG,
// ELOOP), 75 for anything else.
int FolderErrorNumber(int errnoValue);

// Wildcard match as the folder search does it: "*" any run of characters, "?"
// one character (a code point), case-insensitive for ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters. A pattern ending in ".*" also matches
// what the pattern without it matches, so "*.*" takes every name, also names
// without a dot, and "x.*" takes "x". Bytes that are not valid UTF-8 count as
// one character each.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// One entry of a folder that is not itself a folder (after following links).
struct FoundFile {
  std::string name;
  bool regular = false;  // a regular file, also behind a symbolic link
  bool link = false;     // the entry itself is a symbolic link
};

// The entries of folder (with or without a trailing "/") whose names match
// pattern, hidden ones included, folders left out, in file-manager order
// (NaturalLess). Never
// throws: a folder that cannot be read gives no entries.
std::vector<FoundFile> SearchFolderFiles(const std::string& folder, const std::string& pattern);

// One subfolder of a folder, with the identity of the folder it leads to
// (device and inode after following links), so that a folder reached twice can
// be recognised.
struct SubFolder {
  std::string name;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The identity of the folder at path (links followed). Throws like
// ShellAttributes.
SubFolder FolderIdentity(const std::string& path);


// One folder opened for a single read of its entries: the walk looks a folder
// up (opens it), lets the window breathe, then reads it once for both its
// subfolders and its files instead of listing it twice.
struct FolderEntries {
  // Subfolders with the identity of the folder each leads to, in file-manager
  // order: real subfolders, and links to folders when links are followed.
  std::vector<SubFolder> folders;
  // Every other entry that is a regular file, also behind a symbolic link,
  // in the order read (callers filter by pattern and sort what they keep).
  std::vector<FoundFile> files;
};

class FolderReader {
 public:
  // Opens the folder at path (with or without a trailing "/"); error() tells
  // whether that failed.
  explicit FolderReader(const std::string& path);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  // 0, or the errno of the failed open.
  int error() const { return error_; }
  // Reads every entry into out (once; the folder is closed afterwards).
  // Links to folders count as subfolders only when followLinks; otherwise
  // they are neither subfolders nor files. Dangling links, pipes, sockets and
  // devices are left out. Returns 0, or the errno of a failed read, with what
  // was read before it in out.
  int Read(bool followLinks, FolderEntries& out);

 private:
  void* dir_ = nullptr;  // DIR*
  int error_ = 0;
};

// UTF-8 helpers for names and paths.
// The code point at text[i], advancing i past it. A byte that does not start a
// valid sequence (overlong forms and surrogates included) comes back as
// kNotACodePoint + byte and advances i by one.
inline constexpr char32_t kNotACodePoint = 0x110000;
char32_t NextCodePoint(std::string_view text, std::size_t& i);
bool IsValidUtf8(std::string_view text);
// The lower-case partner of a letter, for the scripts whose case pairs sit at
// fixed distances (Latin, Greek, Cyrillic); anything else comes back as it is.
char32_t FoldCase(char32_t c);
// Code points of a UTF-8 text; a byte that is not part of a valid sequence
// counts as one.
std::size_t CodePointCount(std::string_view text);

}  // namespace vt
