#pragma once

#include <QPainterPath>

class QPainter;
class QWidget;

namespace pomarel::FocusRing {

// The keyboard-focus mark of the settings controls: a 2 pt ring in the
// theme's blue around `shape`, drawn only while `widget` has focus.
void paint(QPainter& painter, const QPainterPath& shape, const QWidget* widget);

} // namespace pomarel::FocusRing
