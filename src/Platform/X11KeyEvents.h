#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace pomarel::X11KeyEvents {

// Key presses synthesized with XTest into a terminal's window on the X11
// desktop. Each call opens a connection of its own to $DISPLAY, so it may run
// on any thread. There is nothing of the kind on Wayland: there every call
// fails and the permission is not available, as it is without XTest's
// library (libXtst, loaded on first use).

enum class Permission { granted, notAvailable };
// Granted on an X11 desktop that offers XTest; not available otherwise.
Permission permission();

// The name of the keyboard's current XKB group ("English (US)"); nothing
// without X11.
std::optional<QString> keyboardGroup();

// The window of the terminal that shows `pid`: the desktop window whose
// _NET_WM_PID is `pid` or its nearest ancestor that owns one (the terminal
// emulator of a program running in it).
std::optional<quint32> terminalWindow(qint32 pid);

// The window that has the focus (_NET_ACTIVE_WINDOW).
std::optional<quint32> activeWindow();

// Asks the window manager to activate `window` and waits up to `settle` for
// it to become the active window.
bool raise(quint32 window, std::chrono::milliseconds settle = std::chrono::seconds(2));

// Presses `keys` (digits, escape, carriage return, tab and the arrow
// sequences; see KeyTerminals::keyOnly) into `window`. Before each key it
// checks that the screen is not locked, that `window` is still the active
// window, that no modifier is held and that the key's symbol is what the
// current keyboard group gives without modifiers; otherwise it stops and
// answers false (the keys before it have been pressed). False for a key it
// does not know. Text is never typed this way.
bool press(const QStringList& keys, quint32 window);

// Raises the terminal window of `pid` (waiting up to `settle` for the window
// manager to give it the focus) and presses `keys` into it.
bool press(const QStringList& keys, qint32 pid, std::chrono::milliseconds settle = std::chrono::seconds(2));

} // namespace pomarel::X11KeyEvents
