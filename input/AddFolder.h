#pragma once
// Importing whole folder trees: the folder scan and its file and folder filters.
#include <string>
#include <vector>

#include "ErrorTrap.h"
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
// A step that fails is passed over silently (the drop has no report of its own).
void AddFilesFromFolderTree(const std::string& folder, const std::string& pattern,
                            InputContext& ctx);
// The same with every failing step reported through trap under the import's
// line numbers 118 to 138; the scan then goes on with the next step.
void AddFilesFromFolderTree(const std::string& folder, const std::string& pattern,
                            InputContext& ctx, ErrorTrap* trap);

// Location texts of the guarded procedures of this module.
inline constexpr const char* kImportFolderLocation = "in Orvandel2021/08/31.Form1.PushButton4_Click ";
inline constexpr const char* kSubDirectoriesLocation =
    "in FrennickTitle2021/08/31.AddFolder.GetSubDirectories2016 ";
// The prompt of the import; the Dialogs implementation may show the bare
// carriage returns as line breaks.
inline constexpr const char* kExtensionPrompt =
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)";
// Folder paths and folder names of 260 characters (code points of the UTF-8
// text) or more are not descended into.
inline constexpr std::size_t kMaxPathChars = 260;

}  // namespace vt
