#include "CaptionProgressBar.h"

#include <QPainter>
#include <QStyleOption>
#include <cmath>

namespace vt {

CaptionProgressBar::CaptionProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void CaptionProgressBar::SetValue(double value) {
  if (std::isnan(value) || value < 0) value = 0;
  if (value > 100) value = 100;
  if (value == value_) return;
  value_ = value;
  update();
}

void CaptionProgressBar::SetText(const std::string& caption) {
  if (caption == text_) return;
  text_ = caption;
  update();
}

void CaptionProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QRect outer = rect();
  p.fillRect(outer, pal.color(QPalette::Base));
  const QRect inner = outer.adjusted(2, 2, -2, -2);
  const int filled = static_cast<int>(std::lround(inner.width() * value_ / 100.0));
  const QRect chunk(inner.left(), inner.top(), filled, inner.height());
  p.fillRect(chunk, pal.color(QPalette::Highlight));
  p.setPen(pal.color(QPalette::Mid));
  p.drawRect(outer.adjusted(0, 0, -1, -1));

  // The caption reads in the normal text colour over the empty part and in
  // the highlighted text colour over the filled part.
  const QString caption = QString::fromStdString(text_);
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  p.setClipRect(inner.adjusted(filled, 0, 0, 0));
  p.setPen(pal.color(QPalette::Text));
  p.drawText(inner, flags, caption);
  p.setClipRect(chunk);
  p.setPen(pal.color(QPalette::HighlightedText));
  p.drawText(inner, flags, caption);
}

}  // namespace vt
