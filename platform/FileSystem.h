#pragma once
// File-system queries and changes with failures as AppError, numbered the way
// the rest of the program expects (53 file not found, 70 permission denied, ...).
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "AppError.h"

namespace vt {

// The AppError for a failed system call: a kept number chosen from errno and
// the classic description that goes with it.
AppError ErrnoError(int errnoValue);

// Attribute bits, with the values callers test for.
inline constexpr int kAttrReadOnly = 1;    // the owner has no write permission
inline constexpr int kAttrHidden = 2;      // the name begins with "."
inline constexpr int kAttrDirectory = 16;
inline constexpr int kAttrNormal = 0;

// Attributes of the entry (symbolic links followed). Throws when it cannot be
// queried (missing, empty path, a component not a folder, no permission).
int FileAttributes(const std::string& path);

// Last modification time of the entry. Throws like FileAttributes.
std::time_t FileModificationTime(const std::string& path);

// Creates the file, which must not exist yet, and writes the bytes in one
// piece. On any failure the half-written file is removed again and the error
// is thrown, so a failed write never leaves a truncated file behind.
void WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes);

// Removes one file by its exact name (no wildcards). The file's own permission
// bits do not matter here: whether a name can be removed is decided by the
// folder that holds it. Throws on failure (53 when missing or not a file).
void DeleteFileEntry(const std::string& path);

}  // namespace vt
