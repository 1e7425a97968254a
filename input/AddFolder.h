#pragma once
// Importing whole folder trees: the folder scan and its file and folder filters.
#include <string>
#include <vector>

#include "ErrorTrap.h"
#include "FolderWalk.h"
#include "InputContext.h"

namespace vt {

// The folder picker with a preselected start folder. The result has no
// trailing "/" except the root "/"; "" when cancelled.
std::string BrowseForFolder(Dialogs& dialogs, const std::string& prompt,
                            const std::string& startFolder);

// The extension the prompt's answer means: blanks around it dropped, and a
// leading "*." or "." too, so " TGA ", ".tga" and "*.tga" all mean "TGA" /
// "tga" (the match ignores case); "*" and "*.*" mean every file. "" when
// nothing is left, which ends the import like an empty answer.
std::string ExtensionFromAnswer(const std::string& answer);

// "Add All TGA File(s) In Folder": prompt for the extension, pick the folder,
// scan and append, under the handler's error trap.
void ImportFolder(InputContext& ctx);

// Extends folders (each ending in "/") breadth-first with every eligible
// subfolder; callers pass recurse = true. Eligible: the root, or any folder
// whose attribute value (ShellAttributes) is neither 22 nor 1046, so
// dot-folders, linked or not, are not descended into. Names and path lengths
// do not matter: every name the file system holds is a valid name here. A
// folder that is reached a second time (same device and inode: a link back up
// the tree, or a second way to a folder already listed) is not listed again.
// A folder that cannot be looked up or listed is left out without a report
// (removed from folders when access was denied or it vanished); other
// failures are reported under kSubDirectoriesLocation.
void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse, InputContext& ctx);
// True when the name holds a code point below 32, from 127 to 159, or "?", or
// is not valid UTF-8: the names a code-page system could not pass on. The
// scan does not reject such names; this system's file names are bytes.
bool HasInvalidChars(const std::string& name);
// Bare names of the folder's files matching the wildcard pattern
// (WildcardMatch: case-insensitive, and "*.*" takes every name, also one
// without a dot), hidden files included, folders left out, in directory order;
// only names for which IsExistingFile holds. Empty when the folder cannot be
// read.
std::vector<std::string> GetFilesInFolder(const std::string& folder, const std::string& pattern);
// True for a regular file, also behind a symbolic link, whatever bytes its
// path holds. Folders, missing paths, dangling links and special files (pipes,
// sockets, devices: a pipe would block the converter) give false. Needs no
// read permission on the file. Never throws.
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

}  // namespace vt
