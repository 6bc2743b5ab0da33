#pragma once

#include "Model/TerminalLocator.h"
#include "Platform/X11ClientWindows.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pomarel::TerminalJumper {

// The desktop's windows as the jumper sees them; replaceable in tests.
struct Desktop {
    // The applications' windows with their owning processes.
    std::function<QList<X11ClientWindows::Window>()> windows;
    // Asks the window manager to raise and focus a window; false when it cannot.
    std::function<bool(quint32 window)> activate;

    // The X11 desktop of this application (nothing without X11).
    static Desktop live();
};

// Brings the terminal that `locator` names to the front. Where the terminal's
// own tool can, it first selects the agent's pane, window or tab: tmux
// (select-window, select-pane, and a switch of the most recently used client
// when no client shows the pane's session), GNU screen, kitty's and WezTerm's
// remote control, the Orca tool. Then it raises the desktop window that shows
// the terminal: the window of the tmux client or screen session's terminal
// when one can be found from its processes, otherwise the window of the
// terminal application by name.
//
// Outside tools run in the background at their fixed paths, with argument
// lists; the desktop is touched on the main thread. The future finishes on
// the main thread with nothing on success or a short message for the user.
QFuture<std::optional<QString>> jump(const TerminalLocator& locator, const Desktop& desktop = Desktop::live());

// The scripts that select the Terminal tab or the iTerm2 session of the full
// tty device path `tty` and print "ok", or print "notfound".
QString terminalScript(const QString& tty);
QString iTermScript(const QString& tty);

} // namespace pomarel::TerminalJumper
