#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace pomarel::X11ClientWindows {

// The applications' top-level windows on the X11 desktop, with the process
// that owns each (_NET_WM_PID) and its class (WM_CLASS), so that a program's
// window can be found and raised (see X11ActiveWindow::activate).
//
// Uses the application's own X11 connection, on the main thread. Without X11
// (Wayland, the offscreen platform, no GUI application) the list is empty.

struct Window {
    quint32 id = 0;
    // The process that says it owns the window, when it says so.
    std::optional<qint32> pid;
    // WM_CLASS: the instance name and the class name ("kitty", "kitty").
    QString instanceName;
    QString className;
};

// The windows the window manager manages (_NET_CLIENT_LIST); without a window
// manager that publishes them, the mapped children of the root window.
QList<Window> list();

} // namespace pomarel::X11ClientWindows
