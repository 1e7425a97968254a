#pragma once
// Files with given permissions and scripted window parts for the engine tests;
// temp folders, environment overrides and file reads come from the shared
// support.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "AppError.h"
#include "FileRows.h"
#include "UiPort.h"
#include "support/TestSupport.h"

namespace vt::test {

// A file with the given permissions (0755 for a script that should run).
inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  WriteBytes(path, text);
  ::chmod(path.c_str(), mode);
}

class CountingPump : public EventPump {
 public:
  void DoEvents() override { ++count; }
  int count = 0;
};

// Remembers every value and caption it is given.
class RecordingBar : public ProgressBar {
 public:
  void SetValue(double value) override {
    values.push_back(value);
    value_ = value;
  }
  double Value() const override { return value_; }
  void SetText(const std::string& caption) override {
    texts.push_back(caption);
    text_ = caption;
  }
  std::string Text() const override { return text_; }

  std::vector<double> values;
  std::vector<std::string> texts;

 private:
  double value_ = 0;
  std::string text_ = "Progress Bar";
};

// A list of rows that notes which rows were read.
class VectorRows : public FileRows {
 public:
  explicit VectorRows(std::vector<std::string> rows) : rows_(std::move(rows)) {}
  int Count() const override { return static_cast<int>(rows_.size()); }
  std::string RowText(int position) const override {
    reads.push_back(position);
    if (position < 1 || position > static_cast<int>(rows_.size()))
      throw AppError(err::kSubscriptOutOfRange, "Subscript out of range");
    return rows_[position - 1];
  }
  void Append(const std::string& text) override { rows_.push_back(text); }
  mutable std::vector<int> reads;

 private:
  std::vector<std::string> rows_;
};

}  // namespace vt::test
