#pragma once

#include <QPainterPath>

class QPainter;
class QWidget;

namespace pomarel::FocusRing {

// The keyboard-focus mark of the controls: a 1 pt line of Palette::ink at
// 35 % along `shape`, drawn only while `widget` has focus and its ring is
// shown.
void paint(QPainter& painter, const QPainterPath& shape, const QWidget* widget);

// Shows `widget`'s ring only for a focus the keyboard can see: one that came
// by Tab, Backtab or a shortcut, or once a key is pressed while it holds it.
// A click, or the window opening with it first in line, gives the focus
// without a ring; the window coming back to the front or a popup closing
// leaves the ring as it was. Until this is called a control shows its ring
// whenever it has the focus (a text field, where the caret goes).
void showForKeyboardOnly(QWidget* widget);

// Whether `widget` draws its ring now.
bool shown(const QWidget* widget);

} // namespace pomarel::FocusRing
