#pragma once
// Captions on controls of a fixed size. The window asks for Arial; where the
// machine resolves that to a wider face, a caption that fits the design can
// overflow its control and be cut off. Such a control gets a smaller font,
// one pixel at a time, until its whole caption fits; the layout never moves.
#include <QWidget>

namespace vt {

// Room a push button leaves on each side of its caption, in pixels.
inline constexpr int kButtonCaptionMargin = 10;
// The smallest pixel size a caption is shrunk to.
inline constexpr int kSmallestCaptionPixels = 6;

// True when the control's caption (a push button's or option button's text, a
// frame's title), drawn in the control's font as resolved on this machine,
// fits the control whole. Controls without a caption always fit.
bool CaptionFits(const QWidget* control);

// Shrinks the control's font pixel by pixel until CaptionFits holds (or the
// smallest size is reached). Returns the pixel size the control ends with.
int ShrinkToFit(QWidget* control);

}  // namespace vt
