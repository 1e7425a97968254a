#pragma once
// The ordered list of input files shown in the window's list. Text rows only;
// positions count from 1; the list never sorts.
#include <functional>
#include <string>
#include <vector>

#include "FileRows.h"

namespace vt {

class FileList : public FileRows {
 public:
  int Count() const override;
  std::string RowText(int position) const override;
  void Append(const std::string& text) override;
  bool Contains(const std::string& text) const;
  // Implemented together with the window's list view; see FileList.cpp.
};

}  // namespace vt
