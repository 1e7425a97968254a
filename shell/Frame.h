#pragma once
// A frame drawn as the window's design has it: an etched border whose top
// edge runs through the middle of the caption, on the frame's own background.
#include <QGroupBox>

namespace vt {

class Frame : public QGroupBox {
  Q_OBJECT
 public:
  explicit Frame(const QString& caption, QWidget* parent = nullptr) : QGroupBox(caption, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vt
