/*
 * Paints a group box as an etched rectangle with its caption set into the top edge, and uses the
 * stock painting whenever an application or window style sheet is set.
 */
#include "Frame.h"

#include <QApplication>
#include <QPainter>

namespace vt {

void Frame::paintEvent(QPaintEvent* event) {
  // A skin (style sheet) draws frames its own way.
  if (!qApp->styleSheet().isEmpty() || (window() && !window()->styleSheet().isEmpty())) {
    QGroupBox::paintEvent(event);
    return;
  }
  QPainter p(this);
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  const QPalette& pal = palette();
  const QFontMetrics fm(font());
  // Half the font height down, so the top border crosses the caption's middle.
  const int top = fm.height() / 2;
  const QRect box = rect().adjusted(0, top, -2, -2);
  p.setPen(pal.color(group, QPalette::Mid));
  p.drawRect(box);
  p.setPen(pal.color(group, QPalette::Light));
  // A light copy one pixel lower-right gives the etch; the -2 inset above keeps it inside the
  // widget.
  p.drawRect(box.translated(1, 1));
  const QString caption = title();
  if (caption.isEmpty()) return;
  const QRect text(7, 0, fm.horizontalAdvance(caption) + 4, fm.height());
  // Filling the caption box with the window colour hides the border behind the text.
  p.fillRect(text, pal.color(group, QPalette::Window));
  p.setPen(pal.color(group, QPalette::WindowText));
  p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, caption);
}

}  // namespace vt
