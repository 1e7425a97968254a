#include "AddFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <utility>

#include "AppError.h"
#include "DirSearch.h"
#include "Main.h"

namespace vt {
namespace {

using FolderIds = std::set<std::pair<std::uint64_t, std::uint64_t>>;

constexpr int kHiddenSystemFolder = shattr::kHidden | shattr::kSystem | shattr::kDirectory;  // 22
constexpr int kHiddenSystemLinkedFolder = kHiddenSystemFolder | shattr::kReparsePoint;     // 1046
constexpr int kHiddenArchiveFile = shattr::kHidden | shattr::kArchive;                    // 34

// A folder the scan descends into: the root always; else anything but a
// hidden system folder (a dot-folder), linked or not.
bool IsEligibleFolder(const std::string& folder) {
  if (IsRootFolder(folder)) return true;
  const int value = ShellAttributes(folder);
  return value != kHiddenSystemFolder && value != kHiddenSystemLinkedFolder;
}

// Runs one numbered step through the trap, or quietly when there is none.
bool RunStep(ErrorTrap* trap, int line, const std::function<void()>& body) {
  if (trap) return trap->Step(line, body);
  try {
    body();
    return true;
  } catch (...) {
    return false;
  }
}

// The files of one folder that the import may take: matching names of
// regular files (links followed) whose names are valid UTF-8, as the directory
// pass found them.
std::vector<FoundFile> ExistingFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FoundFile> found = SearchFolderFiles(folder, pattern);
  std::erase_if(found, [](const FoundFile& f) { return !f.regular || !IsValidUtf8(f.name); });
  return found;
}

void SubDirectories(std::vector<std::string>& folders, bool recurse, InputContext& ctx,
                    FolderIds& seen) {
  ErrorTrap trap(ctx.dialogs, kSubDirectoriesLocation);
  std::vector<std::string> newList;

  const std::vector<std::string> items = folders;  // F may leave folders while we walk
  for (const std::string& f : items) {
    if (!FolderExists(f) || CodePointCount(f) >= kMaxPathChars) continue;
    // Looking F up and listing its subfolders reports nothing: a folder that
    // cannot be read is simply left out.
    try {
      const int value = ShellAttributes(f);
      if ((value & shattr::kDirectory) == 0) throw AppError(err::kPathNotFound, "Path not found");
      ctx.window.DoEvents();
      if (!IsRootFolder(f) && (value == kHiddenSystemFolder || value == kHiddenSystemLinkedFolder))
        continue;
      ListSubFolders(f, [&](const SubFolder& sub) {
        ctx.window.DoEvents();
        const std::string& name = sub.name;
        if (CodePointCount(name) >= kMaxPathChars || HasInvalidChars(name) ||
            name.find('?') != std::string::npos || name == "." || name == "..")
          return;
        // A folder reached a second time (a link back up the tree or to a
        // folder already listed) would be scanned forever or listed twice.
        if (!seen.insert({sub.device, sub.inode}).second) return;
        newList.push_back(f + name + "/");
      });
    } catch (const AppError& e) {
      if (e.Number() == err::kPermissionDenied || e.Number() == err::kPathNotFound) {
        auto it = std::find(folders.begin(), folders.end(), f);
        if (it != folders.end()) folders.erase(it);
      }
    } catch (...) {
    }
  }

  trap.Step(150, [&] {
    if (recurse && !newList.empty()) SubDirectories(newList, true, ctx, seen);
  });

  for (const std::string& g : newList) {
    trap.Step(154, [&] {
      if (!FolderExists(g)) return;
      ctx.window.DoEvents();
      if (IsEligibleFolder(g)) folders.push_back(g);
    });
  }
}

}  // namespace

bool HasInvalidChars(const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = NextCodePoint(name, i);
    if (c >= kNotACodePoint) return true;  // not representable: the name is not UTF-8
    if (c < 32 || (c >= 127 && c <= 159) || c == U'?') return true;
  }
  return false;
}

bool IsExistingFile(const std::string& path) {
  // A path-only open succeeds exactly where stat does; only regular files
  // count, because a pipe or device in the list would block the converter.
  if (path.empty() || !IsValidUtf8(path)) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

std::vector<std::string> GetFilesInFolder(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  for (FoundFile& f : ExistingFiles(folder, pattern)) names.push_back(std::move(f.name));
  return names;
}

void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse, InputContext& ctx) {
  FolderIds seen;
  for (const std::string& f : folders) {
    try {
      const SubFolder id = FolderIdentity(f);
      seen.insert({id.device, id.inode});
    } catch (...) {
    }
  }
  SubDirectories(folders, recurse, ctx, seen);
}

void AddFilesFromFolderTree(const std::string& folder, const std::string& pattern,
                            InputContext& ctx) {
  AddFilesFromFolderTree(folder, pattern, ctx, nullptr);
}

void AddFilesFromFolderTree(const std::string& folder, const std::string& pattern,
                            InputContext& ctx, ErrorTrap* trap) {
  std::vector<std::string> folders;
  RunStep(trap, 118, [&] { folders.push_back(folder + "/"); });
  RunStep(trap, 120, [&] { GetSubDirectories2016(folders, true, ctx); });
  for (const std::string& item : folders) {
    std::string dir = item;
    RunStep(trap, 124, [&] { dir.pop_back(); });
    std::vector<FoundFile> files;
    RunStep(trap, 126, [&] { files = ExistingFiles(dir, pattern); });
    for (const FoundFile& file : files) {
      if (file.name[0] == '~') continue;
      std::string path;
      RunStep(trap, 132, [&] { path = dir + "/" + file.name; });
      RunStep(trap, 136, [&] {
        // Only a dot-name can carry the hidden bit, and a link carries the
        // reparse bit, so only plain dot-files are asked for their value.
        if (file.name[0] == '.' && !file.link && ShellAttributes(path) == kHiddenArchiveFile)
          return;
        ctx.list.Append(FixDoubleBackslashes(path, PathStyle::Posix));
      });
    }
  }
}

std::string ExtensionFromAnswer(const std::string& answer) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t begin = 0, end = answer.size();
  while (begin < end && blank(answer[begin])) ++begin;
  while (end > begin && blank(answer[end - 1])) --end;
  std::string ext = answer.substr(begin, end - begin);
  // "*.tga" and ".tga" are how people write an extension; the pattern adds
  // its own "*.". "*.*" is every file, like "*".
  if (ext == "*.*") return "*";
  if (ext.rfind("*.", 0) == 0) ext.erase(0, 2);
  else if (ext.rfind('.', 0) == 0) ext.erase(0, 1);
  return ext;
}

void ImportFolder(InputContext& ctx) {
  ErrorTrap trap(ctx.dialogs, kImportFolderLocation);
  std::string answer;
  trap.Step(100, [&] {
    const std::string preset = ctx.settings.ReadSetting("Extension", "tga");
    answer = ExtensionFromAnswer(ctx.dialogs.InputBox(kExtensionPrompt, preset));
    if (!answer.empty()) ctx.settings.WriteSetting("Extension", answer);
  });
  if (trap.Test(102, [&] { return answer.empty(); })) return;

  std::string chosen;
  trap.Step(104, [&] {
    const std::string last = ctx.settings.ReadSetting("LastFolder", "");
    chosen = BrowseForFolder(ctx.dialogs, "Please select folder:", last);
  });
  if (trap.Test(106, [&] { return chosen.empty(); })) return;
  trap.Step(108, [&] { ctx.settings.WriteSetting("LastFolder", chosen); });

  trap.Step(116, [&] { ctx.window.SetPointerShape(kPointerHourglass); });
  AddFilesFromFolderTree(chosen, "*." + answer, ctx, &trap);
  trap.Step(140, [&] { ctx.window.SetPointerShape(kPointerDefault); });
}

}  // namespace vt
