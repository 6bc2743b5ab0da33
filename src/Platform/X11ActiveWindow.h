#pragma once

#include <QtGlobal>
#include <optional>

namespace pomarel::X11ActiveWindow {

// The window that has the desktop's focus, as the window manager publishes it
// (the root window's _NET_ACTIVE_WINDOW), and asking the window manager to
// give the focus to a window.
//
// Uses the application's own X11 connection, on the main thread. Without X11
// (Wayland, the offscreen platform, no GUI application) or without a window
// manager that publishes the active window, there is no active window and
// nothing can be activated.

// The active window, or nothing when there is none or it cannot be known.
std::optional<quint32> active();

// Asks the window manager to activate `window`. False without X11 or when the
// window no longer exists (its program has quit or closed it).
bool activate(quint32 window);

} // namespace pomarel::X11ActiveWindow
