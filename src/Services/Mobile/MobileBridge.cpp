#include "Services/Mobile/MobileBridge.h"

#include "Services/AppSettings.h"
#include "Services/Mobile/HookReplying.h"
#include "Services/PortMonitor.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPhone, "pomarel.phone")

namespace pomarel {

MobileBridge::MobileBridge(PortMonitor& monitor, AppSettings& settings, std::unique_ptr<PairingStore> store,
    Credential credential, QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_settings(settings)
    , m_store(std::move(store))
    , m_credential(std::move(credential))
{
    m_hookAsks = new PendingAsks(
        PendingAsks::Environment::live(), [this] { return m_monitor.agents(); }, [this] { return offersAsks(); }, this);
    // No relay connection carries a held ask to a phone yet; a held ask only
    // takes the agent's screen dialog away from the terminal asks.
    m_hookAsks->onChange = [this](const AgentController::Member& agent, const std::optional<HookAsk>& ask) {
        if (ask)
            m_terminalAsks->withdraw(agent);
    };
    PluginAsks::Environment plugin;
    plugin.hold = std::chrono::hours(24);
    m_pluginAsks = new PluginAsks(plugin, this);
    m_pluginAsks->offering = [this] { return offersAsks(); };
    m_pluginAsks->onChange
        = [this](const AgentController::Member& agent, const std::optional<RelayMessage::PendingAsk>& ask) {
              if (ask)
                  m_terminalAsks->withdraw(agent);
              // The plugin's own dialog shows beside it; the agent waits while either is up.
              m_monitor.screenDialog(agent, ask.has_value());
          };
    m_terminalAsks = new TerminalAsks(
        TerminalAsks::Environment::live(), [this] { return m_monitor.agents(); }, [this] { return offersAsks(); },
        [this](const AgentController::Member& agent) {
            return m_hookAsks->current(agent).has_value() || m_pluginAsks->current(agent).has_value();
        },
        this);
    m_terminalAsks->onChange = [this](const AgentController::Member& agent, const std::optional<HookAsk>& ask) {
        m_monitor.screenDialog(agent, ask.has_value());
    };
    // Switching answering from the phone off lets every held ask go back to
    // its terminal dialog.
    connect(&m_settings, &AppSettings::mobileRepliesEnabledChanged, this, [this](bool enabled) {
        if (!enabled) {
            m_hookAsks->releaseAll();
            m_pluginAsks->releaseAll();
            m_terminalAsks->releaseAll();
        }
    });
}

void MobileBridge::start()
{
    m_started = true;
    m_paired = m_store->hasRecord();
    // Without a stored pairing there is no phone to connect to.
    if (!m_paired)
        return;
    m_terminalAsks->start();
    qCInfo(lcPhone) << "a phone pairing is stored, but no relay connection can be made";
}

void MobileBridge::stop()
{
    // No relay connection is ever open, so there is nothing to close.
    m_started = false;
    m_terminalAsks->stop();
}

void MobileBridge::reconnectNow()
{
    start();
}

void MobileBridge::forward(const AgentEventCenter::Notice& notice)
{
    // An agent that says it waits may be showing a dialog on its screen.
    if (notice.kind != AgentEventKind::input || !offersAsks())
        return;
    for (const AgentRow& row : m_monitor.agents()) {
        if (row.member() == notice.agent) {
            m_terminalAsks->look(row, true);
            return;
        }
    }
}

void MobileBridge::attach(CodexDaemon& codex)
{
    m_codex = &codex;
}

void MobileBridge::receiveAsk(const HookRequest& request, const std::shared_ptr<HookReplying>& connection)
{
    m_hookAsks->receive(request, connection);
}

void MobileBridge::receivePluginAsk(
    const AgentHookEvent& event, const std::optional<AgentRow>& agent, std::shared_ptr<HookReplying> connection)
{
    m_pluginAsks->receive(event, agent, std::move(connection));
}

bool MobileBridge::offersAsks() const
{
    return m_paired && m_settings.mobileRepliesEnabled();
}

std::optional<RelayMessage::PendingAsk> MobileBridge::currentAsk(const AgentController::Member& agent) const
{
    if (auto ask = m_hookAsks->current(agent))
        return ask;
    if (auto ask = m_pluginAsks->current(agent))
        return ask;
    return m_terminalAsks->current(agent);
}

} // namespace pomarel
