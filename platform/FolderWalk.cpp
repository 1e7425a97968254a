#include "FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <utility>

#include "AppError.h"
#include "FileSystem.h"
#include "NaturalOrder.h"

namespace vt {
namespace {

using FolderIds = std::set<std::pair<std::uint64_t, std::uint64_t>>;

constexpr int kHiddenArchiveFile = shattr::kHidden | shattr::kArchive;  // 34

// One item of the folder list, with what the single read of the folder found
// so that the file pass does not list it a second time.
struct Item {
  std::string path;  // ends in "/"
  bool listed = false;
  bool dropped = false;
  std::vector<FoundFile> files;
};

// The attribute value of a folder is 22 or 1046 (hidden + system) exactly
// when its name starts with a dot; the root is walked whatever its name.
bool IsDotFolder(const std::string& folderWithSlash) {
  if (IsRootFolder(folderWithSlash)) return false;
  std::size_t end = folderWithSlash.size();
  while (end > 0 && folderWithSlash[end - 1] == '/') --end;
  const std::size_t slash = folderWithSlash.rfind('/', end == 0 ? 0 : end - 1);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  if (begin >= end || folderWithSlash[begin] != '.') return false;
  const std::size_t len = end - begin;
  return !(len == 1 || (len == 2 && folderWithSlash[begin + 1] == '.'));
}

std::string WithoutTrailingSlash(const std::string& folder) {
  std::string p = folder;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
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

void Unreadable(const FolderWalkHooks& hooks, const std::string& folder, int errnum) {
  if (hooks.unreadable) hooks.unreadable(WithoutTrailingSlash(folder), errnum);
}

bool DropsFolder(int errnum) {
  const int number = FolderErrorNumber(errnum);
  return number == err::kPermissionDenied || number == err::kPathNotFound;
}

void SubFolders(std::vector<Item>& folders, bool recurse, const FolderWalkHooks& hooks,
                const FolderWalkOptions& options, FolderIds& seen) {
  std::vector<Item> newList;

  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string& f = folders[i].path;
    // Looking F up is opening it; F is then read once, for its subfolders
    // here and for its files later.
    FolderReader reader(f);
    if (reader.error() != 0) {
      Unreadable(hooks, f, reader.error());
      if (DropsFolder(reader.error())) folders[i].dropped = true;
      continue;
    }
    Yield(hooks);
    if (IsDotFolder(f)) continue;  // its own files only, listed when they are taken
    FolderEntries entries;
    const int failure = reader.Read(options.followLinks, entries);
    for (const SubFolder& sub : entries.folders) {
      Yield(hooks);
      // A folder reached a second time (a link back up the tree or to a
      // folder already listed) would be walked forever or listed twice.
      if (!seen.insert({sub.device, sub.inode}).second) continue;
      Item item;
      item.path = f + sub.name + "/";
      newList.push_back(std::move(item));
    }
    if (failure != 0) {
      Unreadable(hooks, f, failure);
      if (DropsFolder(failure)) folders[i].dropped = true;
      continue;  // not listed: the file pass lists what it can
    }
    folders[i].listed = true;
    folders[i].files = std::move(entries.files);
  }
  std::erase_if(folders, [](const Item& item) { return item.dropped; });

  RunStep(hooks.subFolderStep, 150, [&] {
    if (recurse && !newList.empty()) SubFolders(newList, true, hooks, options, seen);
  });

  for (Item& g : newList) {
    RunStep(hooks.subFolderStep, 154, [&] {
      Yield(hooks);
      if (!IsDotFolder(g.path)) folders.push_back(std::move(g));
    });
  }
}

void SeedSeen(const std::vector<Item>& folders, FolderIds& seen) {
  for (const Item& f : folders) {
    try {
      const SubFolder id = FolderIdentity(f.path);
      seen.insert({id.device, id.inode});
    } catch (...) {
    }
  }
}

std::vector<Item> ToItems(const std::vector<std::string>& folders) {
  std::vector<Item> items(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) items[i].path = folders[i];
  return items;
}

}  // namespace

bool WalkFolderExists(const std::string& path) {
  try {
    return (FileAttributes(path) & kAttrDirectory) != 0;
  } catch (...) {
    return false;
  }
}

void WalkSubFolders(std::vector<std::string>& folders, bool recurse, const FolderWalkHooks& hooks,
                    const FolderWalkOptions& options) {
  std::vector<Item> items = ToItems(folders);
  FolderIds seen;
  SeedSeen(items, seen);
  SubFolders(items, recurse, hooks, options, seen);
  folders.clear();
  for (Item& item : items) folders.push_back(std::move(item.path));
}

std::vector<FoundFile> WalkFolderFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FoundFile> found = SearchFolderFiles(folder, pattern);
  std::erase_if(found, [](const FoundFile& f) { return !f.regular; });
  return found;
}

void WalkFolderTree(const std::string& root, const std::string& pattern, const FolderWalkHooks& hooks,
                    const std::function<void(const std::string& path)>& found,
                    const FolderWalkOptions& options) {
  std::vector<Item> folders;
  RunStep(hooks.treeStep, 118, [&] { folders.push_back(Item{root + "/"}); });
  RunStep(hooks.treeStep, 120, [&] {
    FolderIds seen;
    SeedSeen(folders, seen);
    SubFolders(folders, true, hooks, options, seen);
  });
  // Handing out files is quick per folder, so the window is given its events
  // after a batch of files or folders rather than after every folder, which
  // would cost more in event pumping than the work between them.
  std::size_t filesSinceYield = 0, foldersSinceYield = 0;
  for (Item& item : folders) {
    std::string dir = item.path;
    RunStep(hooks.treeStep, 124, [&] { dir.pop_back(); });
    std::vector<FoundFile> files;
    RunStep(hooks.treeStep, 126, [&] {
      if (!item.listed) {
        files = WalkFolderFiles(dir, pattern);
        return;
      }
      files = std::move(item.files);
      std::erase_if(files, [&](const FoundFile& f) { return !WildcardMatch(pattern, f.name); });
      std::sort(files.begin(), files.end(),
                [](const FoundFile& a, const FoundFile& b) { return NaturalLess(a.name, b.name); });
    });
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
      if (++filesSinceYield >= kWalkFilesPerYield) {
        Yield(hooks);
        filesSinceYield = foldersSinceYield = 0;
      }
    }
    if (++foldersSinceYield >= kWalkFoldersPerYield) {
      Yield(hooks);
      filesSinceYield = foldersSinceYield = 0;
    }
  }
}

}  // namespace vt
