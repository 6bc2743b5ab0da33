#pragma once

class QAbstractButton;
class QKeyEvent;

namespace pomarel::ReturnPress {

// Return (or Enter) on a button that has the focus presses it, once however
// long the key is held, and goes no further: the key acts on that button and
// on nothing around it (a list's selected row, a window's default). A switch
// or a check box keeps the key for its window, as the toolkit's do, and so
// does a button of a dialog (its Return is its default action's). True when
// the key was the button's.
bool handle(QAbstractButton* button, QKeyEvent* event);

} // namespace pomarel::ReturnPress
