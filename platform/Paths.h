#pragma once
// Where things live for this user and this program.
#include <string>

namespace vt {

// Where the program's own files (pointers, skin, samples) are, without a
// trailing "/" (the root keeps its own). Installed, that is the data folder
// beside the program's bin folder (../share/vantorel); run from the build
// tree, which has no such folder, the folder that holds the program. Tests
// may point it elsewhere.
std::string ApplicationFolder();
void SetApplicationFolder(const std::string& folder);  // "" restores the real one

// ApplicationFolder() for a program in programFolder: programFolder +
// "/" + dataFromProgram, lexically normalised, when that is a folder, else
// programFolder itself.
std::string ApplicationFolderFor(const std::string& programFolder,
                                 const std::string& dataFromProgram);

// The user's temporary folder: $TEMP when set, else $TMPDIR, else /tmp.
std::string TempFolder();

// $HOME. Throws AppError when it is not set.
std::string HomeFolder();

// The folder the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs) names
// under key ("XDG_DESKTOP_DIR"), else $HOME/fallbackName; no trailing "/".
// Whether it exists is not checked. Throws AppError when no home folder is
// known.
std::string UserDirPath(const std::string& key, const std::string& fallbackName);
// The user's desktop and pictures folders, as UserDirPath gives them.
std::string DesktopFolderPath();
std::string PicturesFolderPath();

// $XDG_CONFIG_HOME, else $HOME/.config. Throws AppError when neither is known.
std::string ConfigFolder();

}  // namespace vt
