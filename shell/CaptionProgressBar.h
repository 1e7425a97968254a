#pragma once
// A progress bar that draws its own caption over the bar, as the batch run
// uses it: "Progress Bar" at rest, "Processing: name" while it works.
#include <QWidget>
#include <string>

#include "UiPort.h"

namespace vt {

class CaptionProgressBar : public QWidget, public ProgressBar {
  Q_OBJECT
 public:
  static constexpr const char* kRestCaption = "Progress Bar";

  explicit CaptionProgressBar(QWidget* parent = nullptr);

  // 0..100; values above 100 show a full bar, below 0 (or not a number) an
  // empty one.
  void SetValue(double value) override;
  double Value() const override { return value_; }
  void SetText(const std::string& caption) override;
  std::string Text() const override { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0;
  std::string text_ = kRestCaption;
};

}  // namespace vt
