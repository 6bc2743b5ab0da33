#pragma once

#include "UI/panel/BadgeLabel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace pomarel {

class TrayHostWatch;

// The program's place in the desktop's tray: the icon, its menu, and the
// panel that hangs under the icon when it is clicked. Without a tray host the
// panel opens detached, as a floating window, so the program stays reachable;
// a tray host that starts later gets the icon, and one that goes away takes
// the attached panel with it.
// Main thread only.
class MenuBarExtra : public QObject {
    Q_OBJECT

public:
    // Makes the panel's content; called once per presentation.
    using Content = std::function<QWidget*()>;

    explicit MenuBarExtra(Content content, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // Shows the tray icon, or the detached panel when there is no tray host.
    void show();

    // Whether the icon sits in a tray (false: the panel lives in the floating
    // window).
    bool hasTrayIcon() const { return m_tray != nullptr && m_hostPresent; }
    // The tray icon's place on screen; empty without one.
    QRect iconGeometry() const;

    // Shows the detached panel, the floating window.
    std::function<void()> showDetached;

    // Opens the panel under the icon, or closes it when it is open.
    void togglePanel();
    // Opens the panel (under the icon, or detached) and gives it the focus.
    void bringForward();
    // Opens the detached panel, a floating window, and gives it the focus.
    void openDetached();

    QWidget* attachedPanel() const { return m_attached; }

    // What the icon shows: its tint and, as its tooltip, the badge's text;
    // drawn for a desktop in `scheme`.
    void setBadge(const BadgeLabel& badge, std::optional<ColorScheme> scheme);
    const BadgeLabel& badge() const { return m_badge; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    // Whether a tray host coming or going is heard of, with no timer to ask
    // (from the moment shown() is emitted).
    bool watchesTrayHost() const;

Q_SIGNALS:
    // The tray icon is in the tray (or the detached panel is on screen).
    // Emitted once.
    void shown();
    // The user chose Quit.
    void quitRequested();
    // A tray host appeared and took the icon, or went away, after show().
    void trayAvailabilityChanged(bool available);

private:
    void makeIcon(std::function<void()> docked);
    void watchTrayHost();
    void checkTrayHost();
    void waitUntilDocked(const QRect& undocked, std::function<void()> docked);
    void openAttached();

    Content m_content;
    BadgeLabel m_badge;
    std::optional<ColorScheme> m_scheme;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_menu = nullptr;
    bool m_hostPresent = false;
    TrayHostWatch* m_hostWatch = nullptr;
    QPointer<QWidget> m_attached;
    // When the attached panel last closed: a click on the icon closes the
    // popup before the icon sees it, and must not open it again at once.
    QElapsedTimer m_closedAt;
};

} // namespace pomarel
