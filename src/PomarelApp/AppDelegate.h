#pragma once

#include "Services/Settings/HotKey.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QScreen;

namespace pomarel {

class AccountManager;
class AppSettings;
class CodexDaemon;
class HookServer;
class HotKey;
class MobileBridge;
class NotificationServer;
class Notifier;
class HistorySource;
class HistoryWindowController;
class PhoneHeadlineSource;
class SettingsWindowController;
class PortMonitor;
class SharedPlanStore;
class TeamSync;

// Owns every long-lived service for the life of the process: builds them in
// a fixed order, wires their callbacks, hands URLs opened with the program to
// the monitor and tears the services down at quit. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // What launching reaches outside the program with; tests replace it.
    struct Launch {
        // The notification server the notifier posts with.
        std::function<std::unique_ptr<NotificationServer>()> notificationServer;
        // Asks for leave to show notifications (done only with them on).
        std::function<void()> askNotificationPermission;
        // Calls `onWake` on the main thread each time the computer wakes, for
        // as long as `owner` lives.
        std::function<void(QObject* owner, std::function<void()> onWake)> watchWake;
        // Where the hook socket is served.
        QString hookSocketPath;
        std::function<std::unique_ptr<HotKey>(const HotKeyCombo&, HotKey::Action)> registerHotKey;
        // The panel: opened from the tray icon (false: no icon), or detached.
        std::function<bool(bool fromShortcut)> togglePanel;
        // Shows the detached panel with the focus; false when none was made.
        std::function<bool()> showDetachedPanel;
        std::function<void()> toggleDetachedPanel;
        std::function<void()> beep;
        // Told the name of each launch step as it begins.
        std::function<void(const char* step)> step;

        static Launch live();
    };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    AppSettings& settings() const { return *m_settings; }
    PortMonitor& monitor() const { return *m_monitor; }
    AccountManager& account() const { return *m_account; }
    MobileBridge& bridge() const { return *m_bridge; }
    TeamSync& team() const { return *m_team; }
    SharedPlanStore& sharedPlan() const { return *m_sharedPlan; }
    HookServer* hookServer() const { return m_hookServer.get(); }
    CodexDaemon* codex() const { return m_codex.get(); }
    HotKey* hotKey() const { return m_hotKey.get(); }
    HotKey* jumpHotKey() const { return m_jumpHotKey.get(); }

    Notifier* notifier() const { return m_notifier.get(); }

    // Opens the usage history window, or brings the open one to the front; a
    // window made now opens on `screen` (the panel's) when given.
    void showHistory(QScreen* screen = nullptr);
    HistoryWindowController* historyWindow() const { return m_history.get(); }
    // Opens the settings window, or brings the open one to the front; the
    // focus then stays with Pomarel when the panel closes.
    void showSettings(QScreen* screen = nullptr);
    SettingsWindowController* settingsWindow() const { return m_settingsWindow.get(); }

    // Replaces what launching uses; before applicationDidFinishLaunching().
    Launch& launch() { return m_launch; }

    // Once, when the event loop runs: connects the notifier, starts the
    // services, restores a detached panel and registers the hot keys, which
    // are registered again whenever their settings change.
    void applicationDidFinishLaunching();
    // Hands each URL to the monitor, in list order, each in its own call on
    // the main thread; returns at once.
    void openUrls(const QStringList& urls);
    // The quit steps, in order; runs once (later calls do nothing).
    void applicationWillTerminate();

    // Starts the program again one second from now and quits this copy.
    static void relaunch();
    QWidget* makeTeamPage();

private:
    void startHookServer();
    void startCodex();
    void startTranscriptCosts();
    void applyHotKey();
    void applyJumpHotKey();
    // Unregisters the hot key in `slot`, then registers `combo` there when
    // enabled; whether that counts as registered (always, when disabled).
    bool bindHotKey(std::unique_ptr<HotKey>& slot, bool enabled, const HotKeyCombo& combo, HotKey::Action action);
    // Runs `apply` once from the event loop, however often it is asked for
    // before that.
    void scheduleApply(bool& pending, void (AppDelegate::*apply)());

    Launch m_launch;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<PortMonitor> m_monitor;
    std::unique_ptr<AccountManager> m_account;
    std::unique_ptr<TeamSync> m_team;
    std::unique_ptr<SharedPlanStore> m_sharedPlan;
    std::unique_ptr<MobileBridge> m_bridge;

    // Filled when launching finishes, or never.
    std::unique_ptr<NotificationServer> m_notificationServer;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<HistorySource> m_historySource;
    std::unique_ptr<HistoryWindowController> m_history;
    std::unique_ptr<PhoneHeadlineSource> m_phoneHeadline;
    std::unique_ptr<SettingsWindowController> m_settingsWindow;
    std::unique_ptr<HookServer> m_hookServer;
    std::unique_ptr<CodexDaemon> m_codex;
    std::function<void()> m_cancelTranscriptCosts;
    std::unique_ptr<HotKey> m_hotKey;
    std::unique_ptr<HotKey> m_jumpHotKey;

    bool m_terminated = false;
    bool m_hotKeyPending = false;
    bool m_jumpHotKeyPending = false;
};

} // namespace pomarel
