#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "InputContext.h"

namespace vt {

// "Add TGA File(s)": the open-file dialog and the rows it adds, under the
// handler's error trap.
void AddFilesFromDialog(InputContext& ctx);

inline constexpr const char* kAddFilesLocation = "in Orvandel2021/08/31.Form1.PushButton1_Click ";
inline constexpr const char* kAddFilesTitle = "Add File(s) - Hold Ctrl to select multiple files";
inline constexpr const char* kAddFilesFilterDescription = "TGA Files (*.tga)";
inline constexpr const char* kAddFilesPattern = "*.tga";
// The setting that remembers the folder the last chosen files came from.
inline constexpr const char* kAddFilesFolderSetting = "LastFolderAdd";

// Where the open-file dialog opens: the remembered folder while it exists,
// else the home folder ("" when not even that is known).
std::string AddFilesStartFolder(const std::string& remembered);

inline constexpr const char* kTooManyFilesText =
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.";

// The open-file dialog hands its choice over in a buffer of this many
// characters.
inline constexpr std::size_t kDialogBufferChars = 30000;

// The rule for "the chosen names do not fit", shared by every Dialogs
// implementation and checked again by AddFilesFromDialog. The choice is
// measured as the dialog's result text: one file is its full path; several
// files are the folder of the first one, then each file's name (relative to
// that folder, else its full path), each preceded by a NUL separator. That
// text plus its two terminating NULs must fit kDialogBufferChars characters
// (code points of the UTF-8 text). An empty choice always fits.
std::size_t DialogResultChars(const std::vector<std::string>& paths);
bool ChoiceFitsDialogBuffer(const std::vector<std::string>& paths);

}  // namespace vt
