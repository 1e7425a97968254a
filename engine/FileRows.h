#pragma once
#include <string>

namespace vt {

// The rows of the file list as the engine sees them: 1-based positions, text only.
class FileRows {
 public:
  virtual ~FileRows() = default;
  virtual int Count() const = 0;
  // Throws AppError(err::kSubscriptOutOfRange) outside 1..Count().
  virtual std::string RowText(int position) const = 0;
  virtual void Append(const std::string& text) = 0;
};

}  // namespace vt
