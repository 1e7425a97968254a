#pragma once
// Importing whole folder trees: the folder scan and its file and folder filters.
#include <string>
#include <vector>

#include "InputContext.h"

namespace vt {

// The folder picker with a preselected start folder. The result has no
// trailing "/" except the root "/"; "" when cancelled.
std::string BrowseForFolder(Dialogs& dialogs, const std::string& prompt,
                            const std::string& startFolder);

// "Add All TGA File(s) In Folder": prompt for the extension, pick the folder,
// scan and append, under the handler's error trap.
void ImportFolder(InputContext& ctx);

// Extends folders (each ending in "/") breadth-first with every eligible
// subfolder; callers pass recurse = true.
void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse, InputContext& ctx);
bool HasInvalidChars(const std::string& name);
// Bare names of the folder's files matching the wildcard pattern
// (case-insensitive), hidden files included, in directory order.
std::vector<std::string> GetFilesInFolder(const std::string& folder, const std::string& pattern);
bool IsExistingFile(const std::string& path);
// Scans folder (no trailing "/" except the root) and appends each accepted file.
void AddFilesFromFolderTree(const std::string& folder, const std::string& pattern,
                            InputContext& ctx);

}  // namespace vt
