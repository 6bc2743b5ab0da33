#pragma once

#include "UI/panel/BadgeLabel.h"

#include <QObject>
#include <QScreen>
#include <memory>

class QWidget;



namespace pomarel {

class AppDelegate;
class AppSettings;
class PortMonitor;
class DesktopAppearance;
class MenuBarExtra;
class PanelView;
class PortMonitorPanelSource;

// Puts the panel in its two presentations: the popup that hangs under the
// tray icon and the floating window. It hands the models to the floating
// window, lets the panel toggle the popup through the tray icon, brings back
// a detached panel at launch (or opens it when there is no tray host), and
// keeps the theme on the desktop's colour scheme (unless the appearance
// setting says otherwise) and its reduce-motion preference. Main thread only.
class PanelPresentation : public QObject {
    Q_OBJECT
public:
    explicit PanelPresentation(AppDelegate& delegate, QObject* parent = nullptr);
    ~PanelPresentation() override;

    // The panel for the popup under the tray icon.
    QWidget* makeAttachedPanel();
    // Connects the panel to the tray icon; call before the icon is shown.
    void install(MenuBarExtra& extra);
    // The tray icon's badge for the monitor's state and the settings.
    static BadgeLabel badge(const PortMonitor& monitor, const AppSettings& settings);
    // Keeps the tray icon's badge on the monitor and the settings while
    // `context` lives.
    static void followBadge(MenuBarExtra& extra, PortMonitor& monitor, AppSettings& settings, QObject* context);

Q_SIGNALS:
    // A panel's footer asked for the usage history window or the settings
    // window (its button, or Ctrl+, for the settings); the application opens
    // them.
    // `screen`: the one the panel was on, where the window opens.
    void historyRequested(QScreen* screen);
    void settingsRequested(QScreen* screen);

private:
    // Fills in a panel's tabs and overlays.
    void populate(PanelView& panel);
    void trayShown();
    // The panel reaches the tray icon exactly while one sits in a tray.
    void followTray(bool available);

    AppDelegate& m_delegate;
    MenuBarExtra* m_extra = nullptr;
    std::unique_ptr<PortMonitorPanelSource> m_source;
    std::unique_ptr<DesktopAppearance> m_desktop;
};

} // namespace pomarel
