#include "FolderWalk.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "AppError.h"
#include "FileSystem.h"

namespace vt {
namespace {

using FolderIds = std::set<std::pair<std::uint64_t, std::uint64_t>>;

constexpr int kHiddenSystemFolder = shattr::kHidden | shattr::kSystem | shattr::kDirectory;  // 22
constexpr int kHiddenSystemLinkedFolder = kHiddenSystemFolder | shattr::kReparsePoint;     // 1046
constexpr int kHiddenArchiveFile = shattr::kHidden | shattr::kArchive;                    // 34

// A folder the walk descends into: the root always; else anything but a
// hidden system folder (a dot-folder), linked or not.
bool IsEligibleFolder(const std::string& folder) {
  if (IsRootFolder(folder)) return true;
  const int value = ShellAttributes(folder);
  return value != kHiddenSystemFolder && value != kHiddenSystemLinkedFolder;
}

bool RunStep(const std::function<bool(int, const std::function<void()>&)>& step, int line,
             const std::function<void()>& body) {
  if (step) return step(line, body);
  try {
    body();
    return true;
  } catch (...) {
    return false;
  }
}

void Yield(const FolderWalkHooks& hooks) {
  if (hooks.yield) hooks.yield();
}

void SubFolders(std::vector<std::string>& folders, bool recurse, const FolderWalkHooks& hooks,
                FolderIds& seen) {
  std::vector<std::string> newList;

  const std::vector<std::string> items = folders;  // F may leave folders while we walk
  for (const std::string& f : items) {
    if (!WalkFolderExists(f) || CodePointCount(f) >= kWalkMaxPathChars) continue;
    // Looking F up and listing its subfolders reports nothing: a folder that
    // cannot be read is simply left out.
    try {
      const int value = ShellAttributes(f);
      if ((value & shattr::kDirectory) == 0) throw AppError(err::kPathNotFound, "Path not found");
      Yield(hooks);
      if (!IsRootFolder(f) && (value == kHiddenSystemFolder || value == kHiddenSystemLinkedFolder))
        continue;
      ListSubFolders(f, [&](const SubFolder& sub) {
        Yield(hooks);
        const std::string& name = sub.name;
        if (CodePointCount(name) >= kWalkMaxPathChars || WalkRejectsName(name) ||
            name.find('?') != std::string::npos || name == "." || name == "..")
          return;
        // A folder reached a second time (a link back up the tree or to a
        // folder already listed) would be walked forever or listed twice.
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

  RunStep(hooks.subFolderStep, 150, [&] {
    if (recurse && !newList.empty()) SubFolders(newList, true, hooks, seen);
  });

  for (const std::string& g : newList) {
    RunStep(hooks.subFolderStep, 154, [&] {
      if (!WalkFolderExists(g)) return;
      Yield(hooks);
      if (IsEligibleFolder(g)) folders.push_back(g);
    });
  }
}

}  // namespace

bool WalkRejectsName(const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = NextCodePoint(name, i);
    if (c >= kNotACodePoint) return true;  // not representable: the name is not UTF-8
    if (c < 32 || (c >= 127 && c <= 159) || c == U'?') return true;
  }
  return false;
}

bool WalkFolderExists(const std::string& path) {
  try {
    return (FileAttributes(path) & kAttrDirectory) != 0;
  } catch (...) {
    return false;
  }
}

void WalkSubFolders(std::vector<std::string>& folders, bool recurse, const FolderWalkHooks& hooks) {
  FolderIds seen;
  for (const std::string& f : folders) {
    try {
      const SubFolder id = FolderIdentity(f);
      seen.insert({id.device, id.inode});
    } catch (...) {
    }
  }
  SubFolders(folders, recurse, hooks, seen);
}

std::vector<FoundFile> WalkFolderFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FoundFile> found = SearchFolderFiles(folder, pattern);
  std::erase_if(found, [](const FoundFile& f) { return !f.regular || !IsValidUtf8(f.name); });
  return found;
}

void WalkFolderTree(const std::string& root, const std::string& pattern, const FolderWalkHooks& hooks,
                    const std::function<void(const std::string& path)>& found) {
  std::vector<std::string> folders;
  RunStep(hooks.treeStep, 118, [&] { folders.push_back(root + "/"); });
  RunStep(hooks.treeStep, 120, [&] { WalkSubFolders(folders, true, hooks); });
  for (const std::string& item : folders) {
    std::string dir = item;
    RunStep(hooks.treeStep, 124, [&] { dir.pop_back(); });
    std::vector<FoundFile> files;
    RunStep(hooks.treeStep, 126, [&] { files = WalkFolderFiles(dir, pattern); });
    for (const FoundFile& file : files) {
      if (file.name[0] == '~') continue;
      std::string path;
      RunStep(hooks.treeStep, 132, [&] { path = dir + "/" + file.name; });
      RunStep(hooks.treeStep, 136, [&] {
        // Only a dot-name can carry the hidden bit, and a link carries the
        // reparse bit, so only plain dot-files are asked for their value.
        if (file.name[0] == '.' && !file.link && ShellAttributes(path) == kHiddenArchiveFile) return;
        found(path);
      });
    }
  }
}

}  // namespace vt
