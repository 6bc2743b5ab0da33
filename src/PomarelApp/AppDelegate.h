#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace pomarel {

class AccountManager;
class AppSettings;
class CodexDaemon;
class HookServer;
class HotKey;
class MobileBridge;
class PortMonitor;
class SharedPlanStore;
class TeamSync;

// Owns every long-lived service for the life of the process: builds them in
// a fixed order, wires their callbacks, hands URLs opened with the program to
// the monitor and tears the services down at quit. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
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

    // Once, when the event loop runs.
    void applicationDidFinishLaunching();
    // Hands each URL to the monitor, in list order, each in its own call on
    // the main thread; returns at once.
    void openUrls(const QStringList& urls);
    // The quit steps, in order; runs once (later calls do nothing).
    void applicationWillTerminate();

    // Starts the program again one second from now and quits this copy.
    static void relaunch();

private:
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<PortMonitor> m_monitor;
    std::unique_ptr<AccountManager> m_account;
    std::unique_ptr<TeamSync> m_team;
    std::unique_ptr<SharedPlanStore> m_sharedPlan;
    std::unique_ptr<MobileBridge> m_bridge;

    // Filled when launching finishes, or never.
    std::unique_ptr<HookServer> m_hookServer;
    std::unique_ptr<CodexDaemon> m_codex;
    std::function<void()> m_cancelTranscriptCosts;
    std::unique_ptr<HotKey> m_hotKey;
    std::unique_ptr<HotKey> m_jumpHotKey;

    bool m_terminated = false;
};

} // namespace pomarel
