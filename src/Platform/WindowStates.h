#pragma once

class QRect;
class QWindow;

namespace pomarel::WindowStates {

// Whether the desktop composites windows (a compositing manager owns the
// screen's _NET_WM_CM_S selection), so a window's clear pixels show what lies
// behind it. False off X11.
bool isComposited();

// Asks the window manager to keep `window` above normal windows and on every
// desktop (EWMH _NET_WM_STATE_ABOVE and _NET_WM_STATE_STICKY, and desktop
// 0xFFFFFFFF). Does nothing off X11 or before the window exists.
void keepAboveOnAllDesktops(QWindow* window);

// Lets the pointer reach `window` only inside `area` (window coordinates);
// elsewhere it goes to what lies beneath, as a window's clear parts should.
// Does nothing off X11, before the window exists or without the shape
// extension's library (libXext).
void takePointerOnlyIn(QWindow* window, const QRect& area);

} // namespace pomarel::WindowStates
