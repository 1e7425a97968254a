#pragma once
// Mouse pointers from cursor (.cur) and icon (.ico) files.
#include <QCursor>
#include <string>

namespace vt {

inline constexpr int kInvalidPicture = 481;

// Loads the first image of a .cur or .ico file as a pointer. A cursor keeps
// the hot spot stored in the file; an icon's hot spot is its centre. Throws
// AppError(kInvalidPicture) when the file cannot be read or holds no image.
QCursor LoadPointerFile(const std::string& path);

}  // namespace vt
