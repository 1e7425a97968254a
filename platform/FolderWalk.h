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

// Folder paths and folder names of this many characters (code points of the
// UTF-8 text) or more are not descended into.
inline constexpr std::size_t kWalkMaxPathChars = 260;

struct FolderWalkHooks {
  // Called where a long walk lets a window process its pending events: after
  // looking up each folder, before taking each subfolder's name, before
  // testing each folder passed up a level.
  std::function<void()> yield;
  // Runs one numbered step of the subfolder pass (150: the deeper levels,
  // 154: taking one found folder), returning false when it failed; the walk
  // then goes on with the next step. Without it a failing step is passed over.
  std::function<bool(int line, const std::function<void()>& body)> subFolderStep;
  // The same for the steps of the whole walk (118 start, 120 subfolders,
  // 124 folder name, 126 listing, 132 path, 136 taking a file).
  std::function<bool(int line, const std::function<void()>& body)> treeStep;
};

// True when the name holds a code point below 32, from 127 to 159, or "?", or
// is not valid UTF-8 (a name that cannot be shown or passed on faithfully).
bool WalkRejectsName(const std::string& name);

// True for an existing folder (links followed).
bool WalkFolderExists(const std::string& path);

// Extends folders (each ending in "/") breadth-first with every subfolder the
// walk descends into: anything but a dot-folder (the root always), of a name
// under kWalkMaxPathChars that WalkRejectsName accepts, not reached before (the
// folders given count as reached). A folder that cannot be looked up or listed
// is left out without a report, and removed from folders when access was
// denied or it vanished.
void WalkSubFolders(std::vector<std::string>& folders, bool recurse, const FolderWalkHooks& hooks);

// The files of one folder the walk takes: regular files (links followed) with
// UTF-8 names matching pattern (WildcardMatch), in file-manager order.
std::vector<FoundFile> WalkFolderFiles(const std::string& folder, const std::string& pattern);

// Walks the tree at root (no trailing "/" except the root "/") and calls found
// with the path of each file taken, in walk order: the root's files first,
// then each level's, per folder in file-manager order. Skipped: names starting
// with "~", dot-files that are hidden + archive in the attribute scheme (plain
// dot-files; a link to one is taken). The path is root + "/" + the path below
// it, separators not yet cleaned.
void WalkFolderTree(const std::string& root, const std::string& pattern, const FolderWalkHooks& hooks,
                    const std::function<void(const std::string& path)>& found);

}  // namespace vt
