#pragma once
// The folder-tree walk shared by the app's folder import and drops and by the
// command-line converter's batch form: breadth-first, subfolders and files in
// file-manager order, dot-folders and folders reached a second time (by device
// and inode: a link back up the tree) left out, names matched on a wildcard
// pattern. No Qt and no window: the app hangs its event pumping and its error
// reports on the hooks.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "DirSearch.h"

namespace vt {

// While files are handed out, the walk yields after this many files or this
// many folders, whichever comes first.
inline constexpr std::size_t kWalkFilesPerYield = 1024;
inline constexpr std::size_t kWalkFoldersPerYield = 64;

struct FolderWalkHooks {
  // Called where a long walk lets a window process its pending events: after
  // looking up each folder, before taking each subfolder's name, before
  // testing each folder passed up a level, and while files are handed out
  // (see kWalkFilesPerYield).
  std::function<void()> yield;
  // Runs one numbered step of the subfolder pass (150: the deeper levels,
  // 154: taking one found folder), returning false when it failed; the walk
  // then goes on with the next step. Without it a failing step is passed over.
  std::function<bool(int line, const std::function<void()>& body)> subFolderStep;
  // The same for the steps of the whole walk (118 start, 120 subfolders,
  // 124 folder name, 126 listing, 132 path, 136 taking a file).
  std::function<bool(int line, const std::function<void()>& body)> treeStep;
  // Called for each folder the walk could not open or read (folder without
  // its trailing "/", errnum the errno); the folder is then left out with
  // everything below it. Without it such a folder is passed over silently.
  std::function<void(const std::string& folder, int errnum)> unreadable;
};

struct FolderWalkOptions {
  // Descend into links to folders found in the tree. Either way a folder
  // reached a second time is not walked again, and the folders the walk
  // starts at are walked even when they are links.
  bool followLinks = true;
};

// True for an existing folder (links followed).
bool WalkFolderExists(const std::string& path);

// Extends folders (each ending in "/") breadth-first with every subfolder the
// walk descends into: anything but a dot-folder (the root always), whatever
// bytes its name holds and however long its path, not reached before (the
// folders given count as reached). A folder that cannot be looked up or listed
// is left out (reported through hooks.unreadable), and removed from folders
// when access was denied or it vanished.
void WalkSubFolders(std::vector<std::string>& folders, bool recurse, const FolderWalkHooks& hooks,
                    const FolderWalkOptions& options = {});

// The files of one folder the walk takes: regular files (links followed)
// whose names match pattern (WildcardMatch), in file-manager order.
std::vector<FoundFile> WalkFolderFiles(const std::string& folder, const std::string& pattern);

// Walks the tree at root (no trailing "/" except the root "/") and calls found
// with the path of each file taken, in walk order: the root's files first,
// then each level's, per folder in file-manager order. Skipped: names starting
// with "~", dot-files that are hidden + archive in the attribute scheme (plain
// dot-files; a link to one is taken). The path is root + "/" + the path below
// it, separators not yet cleaned. Names are taken as the bytes the file
// system holds, UTF-8 or not. The walk also yields between folders while it
// hands out files, so a window stays responsive on a large tree.
void WalkFolderTree(const std::string& root, const std::string& pattern, const FolderWalkHooks& hooks,
                    const std::function<void(const std::string& path)>& found,
                    const FolderWalkOptions& options = {});

}  // namespace vt
