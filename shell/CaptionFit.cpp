/*
 * Measures captions with each control's font metrics: a frame title against its width, an option
 * button's text against the style's contents rectangle, and any other button against its width
 * less margins. ShrinkToFit applies these checks after each one-pixel font reduction.
 */
#include "CaptionFit.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace vt {

bool CaptionFits(const QWidget* control) {
  const QFontMetrics fm(control->font());
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
    // Drawn from 7 pixels in, with 2 pixels of clear space either side.
    return group->title().isEmpty() ||
           7 + fm.horizontalAdvance(group->title()) + 4 <= group->width();
  }
  const auto* button = qobject_cast<const QAbstractButton*>(control);
  if (!button || button->text().isEmpty()) return true;
  if (fm.height() > button->height()) return false;
  const int needed = fm.horizontalAdvance(button->text());
  if (qobject_cast<const QRadioButton*>(button)) {
    // What is left beside the indicator, as the style lays it out.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect text =
        button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
    return needed <= text.width();
  }
  // An 80-pixel caption needs a button at least 100 pixels wide.
  return needed + 2 * kButtonCaptionMargin <= button->width();
}

int ShrinkToFit(QWidget* control) {
  QFont font = control->font();
  int pixels = font.pixelSize();
  // A font sized in points reports a pixel size of -1, so the resolved size is used instead.
  if (pixels <= 0) pixels = QFontInfo(font).pixelSize();
  // A caption that already fits keeps its font. Shrinking stops at kSmallestCaptionPixels even if
  // the caption still overflows.
  while (!CaptionFits(control) && pixels > kSmallestCaptionPixels) {
    font.setPixelSize(--pixels);
    control->setFont(font);
  }
  return pixels;
}

}  // namespace vt
