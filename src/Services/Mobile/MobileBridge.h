#pragma once

#include "Model/UserAlert.h"
#include "Services/AgentEventCenter.h"
#include "Services/Mobile/HookRequest.h"
#include "Services/Mobile/PairingStore.h"
#include "Services/Mobile/PendingAsks.h"
#include "Services/Mobile/PluginAsks.h"
#include "Services/Mobile/TerminalAsks.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

class AppSettings;
class CodexDaemon;
class HookReplying;
class PortMonitor;

// The link to the paired phone. Lives on the main thread.
class MobileBridge : public QObject {
    Q_OBJECT

public:
    using Credential = std::function<std::optional<QString>()>;

    MobileBridge(PortMonitor& monitor, AppSettings& settings, std::unique_ptr<PairingStore> store,
        Credential credential, QObject* parent = nullptr);

    // Connects to the relay when a pairing exists and no connection is open.
    void start();
    // Closes the relay connection, if any, and stops everything started for it.
    void stop();
    // Connects again at once (after the computer woke); like start().
    void reconnectNow();
    bool isStarted() const { return m_started; }

    // Posts an alert to the user (set by the application to the notifier).
    std::function<void(const UserAlert&)> postAlert = [](const UserAlert&) {};
    // Pushes an agent notice to the phone; nothing while no phone is linked.
    void forward(const AgentEventCenter::Notice& notice);
    // Lets the phone see the Codex client's asks.
    void attach(CodexDaemon& codex);
    // A permission request from the hook socket: held for the phone when it
    // may answer, otherwise closed at once so that the agent asks in its
    // terminal.
    void receiveAsk(const HookRequest& request, const std::shared_ptr<HookReplying>& connection);
    // A plugin's permission request or question, with the agent it belongs to.
    void receivePluginAsk(
        const AgentHookEvent& event, const std::optional<AgentRow>& agent, std::shared_ptr<HookReplying> connection);

    // Whether asks may be offered to a phone: one is paired and answering
    // from the phone is switched on.
    bool offersAsks() const;
    // The ask shown for an agent: its Claude Code ask first, then its
    // plugin's, then the dialog read from its screen.
    std::optional<RelayMessage::PendingAsk> currentAsk(const AgentController::Member& agent) const;
    PendingAsks& hookAsks() { return *m_hookAsks; }
    PluginAsks& pluginAsks() { return *m_pluginAsks; }
    // Dialogs read from agents' terminal screens.
    TerminalAsks& terminalAsks() { return *m_terminalAsks; }

    PairingStore& store() { return *m_store; }

private:
    PortMonitor& m_monitor;
    AppSettings& m_settings;
    std::unique_ptr<PairingStore> m_store;
    Credential m_credential;
    CodexDaemon* m_codex = nullptr;
    bool m_started = false;
    bool m_paired = false; // read from the pairing store at start, not per ask
    PendingAsks* m_hookAsks = nullptr;
    PluginAsks* m_pluginAsks = nullptr;
    TerminalAsks* m_terminalAsks = nullptr;
};

} // namespace pomarel
