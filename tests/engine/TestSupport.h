#pragma once
// Temp folders, environment overrides and scripted window parts for the engine tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AppError.h"
#include "FileRows.h"
#include "UiPort.h"

namespace vt::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-engine-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test closed must be opened again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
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
