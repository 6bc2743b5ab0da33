#pragma once

#include "Model/UserAlert.h"
#include "Services/AgentEventCenter.h"
#include "Services/Mobile/HookRequest.h"
#include "Services/Mobile/PairingStore.h"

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
    // A permission request from the hook socket. No phone can answer it yet:
    // the connection is closed without a reply and the agent asks in its
    // terminal.
    void receiveAsk(const HookRequest& request, const std::shared_ptr<HookReplying>& connection);

    PairingStore& store() { return *m_store; }

private:
    PortMonitor& m_monitor;
    AppSettings& m_settings;
    std::unique_ptr<PairingStore> m_store;
    Credential m_credential;
    CodexDaemon* m_codex = nullptr;
    bool m_started = false;
};

} // namespace pomarel
