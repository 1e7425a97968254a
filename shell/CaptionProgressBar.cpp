#include "CaptionProgressBar.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QStyleOption>
#include <cmath>

namespace vt {
namespace {

// A screen reader meets the bar as a progress bar with a value from 0 to 100;
// the caption drawn on it ("Processing: a.tga") is its description.
class CaptionProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit CaptionProgressBarAccessible(CaptionProgressBar* bar)
      : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Value:
        return QString::number(std::lround(Bar()->Value())) + QLatin1Char('%');
      case QAccessible::Description:
        return QString::fromStdString(Bar()->Text());
      default:
        return QAccessibleWidget::text(t);
    }
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override { return Bar()->Value(); }
  void setCurrentValue(const QVariant&) override {}  // shows the run's progress only
  QVariant maximumValue() const override { return 100.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  const CaptionProgressBar* Bar() const { return static_cast<const CaptionProgressBar*>(widget()); }
};

QAccessibleInterface* MakeAccessible(const QString&, QObject* object) {
  if (auto* bar = qobject_cast<CaptionProgressBar*>(object))
    return new CaptionProgressBarAccessible(bar);
  return nullptr;
}

}  // namespace

CaptionProgressBar::CaptionProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  static const bool installed = [] {
    QAccessible::installFactory(MakeAccessible);
    return true;
  }();
  (void)installed;
}

void CaptionProgressBar::SetValue(double value) {
  if (std::isnan(value) || value < 0) value = 0;
  if (value > 100) value = 100;
  if (value == value_) return;
  value_ = value;
  update();
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent changed(this, value_);
    QAccessible::updateAccessibility(&changed);
  }
}

void CaptionProgressBar::SetText(const std::string& caption) {
  if (caption == text_) return;
  text_ = caption;
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }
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
  // The border as four filled strips, not a stroked rectangle: at a scale of
  // 1.25 or 1.5 the bar can start part way into a screen pixel, and a 1-pixel
  // line along its top edge then falls into the pixel row above the bar,
  // outside what the bar may paint. A strip covers whole rows inside it.
  const QColor border = pal.color(QPalette::Mid);
  const int w = outer.width(), h = outer.height();
  p.fillRect(QRect(0, 0, w, 1), border);
  p.fillRect(QRect(0, h - 1, w, 1), border);
  p.fillRect(QRect(0, 0, 1, h), border);
  p.fillRect(QRect(w - 1, 0, 1, h), border);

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
