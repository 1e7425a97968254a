#pragma once
// The converter the program carries inside itself, its copy on disk, and the
// command line that runs it for one file.
//
// Every run places its own copy in a folder of its own (ConverterCopy::Place),
// starts ConverterCommand(...) once per row, and removes copy and folder at
// its end. Nothing is shared between runs: two windows running at once never
// use, replace or delete each other's copy, and nothing found in a temporary
// folder is ever run.
#include <string>
#include <vector>

#include "modProcess.h"

namespace vt {

inline constexpr const char* kConverterFileName = "vantorel-convert";

// The embedded converter's bytes, read whole at every call. Defined in the
// vt_payload library, which embeds the vantorel-convert executable at build
// time; link it. Throws AppError(53) when this build carries no converter.
std::vector<unsigned char> ConverterPayload();
bool HasEmbeddedConverter();

// Where a run's folder may go, in the order tried: the temporary folder
// (TempFolder()), then $XDG_RUNTIME_DIR, then the user's cache folder
// ($XDG_CACHE_HOME, else $HOME/.cache, + "/vantorel"). The later ones are used
// only when a program placed in the earlier cannot be run (a file system
// mounted noexec). Unset or relative variables are left out.
std::vector<std::string> ConverterLocations();

// The names of run folders of this user begin with this (then the process id,
// its start time and a random part): "vantorel-" + the user's id + "-run-".
std::string RunFolderPrefix();

// One run's private copy of the converter.
class ConverterCopy {
 public:
  ConverterCopy() = default;
  ConverterCopy(ConverterCopy&& other) noexcept;
  ConverterCopy& operator=(ConverterCopy&& other) noexcept;
  ConverterCopy(const ConverterCopy&) = delete;
  ConverterCopy& operator=(const ConverterCopy&) = delete;
  ~ConverterCopy() { Remove(); }

  // Removes the folders of runs that are gone (see RemoveStaleRunFolders),
  // then makes a fresh folder in the first of ConverterLocations() that takes
  // it and can run programs: created with an unpredictable name and mode
  // 0700, checked to be a real folder of this user closed to everyone else,
  // in a location that, when anyone may write to it, carries the sticky bit.
  // The payload is written there as a program only this user can run.
  // Throws AppError (70 when no location is private or can run programs,
  // 76 when the temporary folder is missing, or the write's failure).
  static ConverterCopy Place(const std::vector<unsigned char>& payload);

  bool Placed() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }      // the program
  const std::string& Folder() const { return folder_; }  // the run's folder

  // Deletes the copy and the folder; never fails. Done by the destructor too.
  void Remove() noexcept;

 private:
  std::string folder_;
  std::string path_;
  int lock_ = -1;  // the folder, held locked while the run lives
};

// Removes, in every location, the run folders of this user whose run is
// gone: a real folder (not a link) owned by this user, named with
// RunFolderPrefix(), not locked by a living run, and whose recorded process
// no longer exists or has started since. Returns how many were removed.
int RemoveStaleRunFolders();

// Removes the folders of the runs of this process that are still going on.
// For a window that closes in the middle of a run and ends the program at
// once, without returning to the run. Safe to call at any time.
void RemoveRunFoldersInProgress() noexcept;

// The converter's command for one file: the quoted program, " -q ", the
// quality, " -out jpeg -o ", the quoted output path, " ", the quoted input
// path. Its ArgumentString() is exactly that text after the quoted program.
Command ConverterCommand(const std::string& converterPath, int quality,
                         const std::string& outputPath, const std::string& inputPath);

}  // namespace vt
