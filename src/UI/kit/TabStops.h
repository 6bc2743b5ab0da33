#pragma once

#include <QList>

class QWidget;

namespace pomarel::TabStops {

// The controls inside `container` that Tab stops at just now (shown, enabled,
// taking the keyboard by Tab), in the order Tab visits them: as they are seen,
// from top to bottom, and from left to right along a line (controls whose
// tops lie within half the lower one's height of each other share a line),
// whatever order they were made or moved in.
QList<QWidget*> within(const QWidget* container);

// Moves the focus to the stop inside `container` after (or before) the one
// that has it, going round, as Tab (or Backtab) does in a window or a card
// that keeps the keyboard; false when there is none.
bool cycle(const QWidget* container, bool next);

} // namespace pomarel::TabStops
