#pragma once
// Where things live for this user and this program.
#include <string>

namespace vt {

// The folder that holds the running program, without a trailing "/" (the root
// keeps its own). Tests may point it elsewhere.
std::string ApplicationFolder();
void SetApplicationFolder(const std::string& folder);  // "" restores the real one

// The user's temporary folder: $TEMP when set, else $TMPDIR, else /tmp.
std::string TempFolder();

// The user's desktop folder from the XDG user-dirs file, else $HOME/Desktop;
// no trailing "/". Throws AppError when no home folder is known.
std::string DesktopFolderPath();

// $XDG_CONFIG_HOME, else $HOME/.config. Throws AppError when neither is known.
std::string ConfigFolder();

}  // namespace vt
