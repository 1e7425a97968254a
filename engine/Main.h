#pragma once
// Path and file helpers shared by the whole program.
//
// Paths are UTF-8 strings. The string rules exist in two separator styles: the
// program itself uses "/", and the "\" form is kept so the same rules can be
// exercised on the other family of paths (drive letters, network shares).
#include <string>
#include <vector>

#include "FileRows.h"
#include "UiPort.h"

namespace vt {

enum class PathStyle { Posix, Windows };

// Text after the last separator; the whole path without one; "" when the path
// ends in one.
std::string GetFileNameFromPath(const std::string& path, PathStyle style = PathStyle::Posix);
// Text up to and including the last separator; "" without one. Throws
// AppError(err::kOverflow) when that separator lies beyond position 32767.
std::string GetFolderFromPath(const std::string& path, PathStyle style = PathStyle::Posix);
// Drops the last extension: "a.b.tga" -> "a.b"; ".tga" and "photo" stay. Throws
// AppError(err::kOverflow) when the last dot lies beyond position 32767.
std::string RemoveExtension(const std::string& name);
// Collapses doubled separators pairwise in one left-to-right pass. A leading run
// of separators becomes exactly two in the Windows style (network paths) and
// exactly one in the Posix style.
std::string FixDoubleBackslashes(const std::string& path, PathStyle style = PathStyle::Posix);

// Probes: never throw.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Whether a new file can be made in folder: creates a file of a name no
// other file has and removes it again. 0 when it can, else the errno that
// the creation met (ENOENT for a folder that is gone, EACCES, EROFS, ...).
int FileCreationError(const std::string& folder);

// Writes the bytes raw unless the path exists already (then nothing is written).
// Failures throw AppError. pump (optional) gets one DoEvents first.
void WriteBytesToFile(const std::vector<unsigned char>& bytes, const std::string& path,
                      EventPump* pump = nullptr);
// Deletes the file; never fails (falls back to ForceDeleteFile, then gives up).
void RemoveFile(const std::string& path, EventPump* pump = nullptr);
// Deletes the file even when it is read-only; failures throw AppError.
void ForceDeleteFile(const std::string& path);

// True when some row's text equals text exactly.
bool ListViewHasItem(const FileRows& list, const std::string& text);

}  // namespace vt
