#include "Services/PortMonitor.h"

#include "Services/AppSettings.h"
#include "Services/JsonCoding.h"
#include "Services/Mobile/HookReplying.h"
#include "Services/TerminalJumper.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>
#include <time.h>

Q_LOGGING_CATEGORY(lcMonitor, "pomarel.monitor")

namespace pomarel {

namespace {

const QString kPausedMembers = QStringLiteral("pausedMembers");

// The agent controller keeps what it paused under "pausedMembers" in the
// application's settings, as JSON text, so the next run can thaw it.
AgentController::Environment controllerEnvironment(QSettings* defaults)
{
    AgentController::Environment environment = AgentController::Environment::live();
    environment.loadPausedMembers = [defaults]() -> QJsonValue {
        const QVariant stored = defaults->value(kPausedMembers);
        if (!stored.isValid())
            return QJsonValue(QJsonValue::Undefined);
        return JsonCoding::decode(stored.toString().toUtf8()).value_or(QJsonValue(QJsonValue::Undefined));
    };
    environment.savePausedMembers = [defaults](const QJsonValue& value) {
        const std::optional<QByteArray> text = JsonCoding::encode(value);
        if (value.isUndefined() || !text)
            defaults->remove(kPausedMembers);
        else
            defaults->setValue(kPausedMembers, QString::fromUtf8(*text));
        defaults->sync();
    };
    return environment;
}

} // namespace

PortMonitor::Environment PortMonitor::Environment::live()
{
    Environment environment;
    environment.scanPorts = [] { return PortScanner::scan(); };
    environment.listContainers = [] { return DockerScanner::list(); };
    environment.performContainerAction
        = [](DockerScanner::Action action, const QString& id) { return DockerScanner::perform(action, id); };
    environment.jumpToTerminal = [](const TerminalLocator& locator) { return TerminalJumper::jump(locator); };
    environment.panelWindowOnScreen = [] { return false; };
    environment.monotonicNow = [] {
        timespec now {};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    environment.now = [] { return QDateTime::currentDateTime(); };
    environment.sleep = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> then) {
        QTimer::singleShot(delay, context, std::move(then));
    };
    return environment;
}

PortMonitor::PortMonitor(AppSettings& settings, UsageHistoryStore history, QObject* parent)
    : PortMonitor(settings, std::move(history), Environment::live(), parent)
{ }

PortMonitor::PortMonitor(AppSettings& settings, UsageHistoryStore history, Environment environment, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_environment(std::move(environment))
    , m_history(std::move(history))
    , m_agentController(std::make_unique<AgentController>(
          m_environment.controller ? *m_environment.controller : controllerEnvironment(settings.defaults())))
    , m_events(std::make_unique<AgentEventCenter>(settings))
{ }

PortMonitor::~PortMonitor() = default;

std::optional<KillState> PortMonitor::killState(const PortRow& row) const
{
    const auto found = m_killStates.constFind(ProcessKey {row.pid, row.startSec.value_or(0)});
    return found == m_killStates.cend() ? std::nullopt : std::optional<KillState>(*found);
}

std::optional<KillState> PortMonitor::agentState(const AgentRow& row) const
{
    const auto found = m_agentStates.constFind(row.member());
    return found == m_agentStates.cend() ? std::nullopt : std::optional<KillState>(*found);
}

std::optional<KillState> PortMonitor::containerState(const QString& id) const
{
    const auto found = m_containerStates.constFind(id);
    return found == m_containerStates.cend() ? std::nullopt : std::optional<KillState>(*found);
}

QList<AgentRow> PortMonitor::displayedAgents() const
{
    return m_agents;
}

bool PortMonitor::isAutoPaused(const AgentRow& row) const
{
    return m_autoPaused.contains(row.member());
}

int PortMonitor::devCount() const
{
    return int(std::count_if(
        m_rows.cbegin(), m_rows.cend(), [](const PortRow& row) { return row.group == ProcessGroup::dev; }));
}

quint64 PortMonitor::devMemoryBytes() const
{
    quint64 total = 0;
    for (const PortRow& row : m_rows) {
        if (row.group == ProcessGroup::dev && row.memoryBytes)
            total += *row.memoryBytes;
    }
    return total;
}

int PortMonitor::waitingCount() const
{
    return int(std::count_if(
        m_agents.cbegin(), m_agents.cend(), [](const AgentRow& row) { return row.status == AgentStatus::waiting; }));
}

bool PortMonitor::isPanelVisible() const
{
    return m_isPanelOpen && m_environment.panelWindowOnScreen && m_environment.panelWindowOnScreen();
}

void PortMonitor::setRows(const QList<PortRow>& rows)
{
    if (rows == m_rows)
        return;
    m_rows = rows;
    Q_EMIT rowsChanged();
}

void PortMonitor::setAgents(const QList<AgentRow>& agents)
{
    if (agents == m_agents)
        return;
    m_agents = agents;
    Q_EMIT agentsChanged();
}

void PortMonitor::setContainers(const QList<Container>& containers)
{
    if (containers == m_containers)
        return;
    m_containers = containers;
    Q_EMIT containersChanged();
}

void PortMonitor::setWaits(const WaitSnapshot& waits)
{
    if (waits == m_waits)
        return;
    m_waits = waits;
    Q_EMIT waitsChanged();
}

void PortMonitor::setAgentState(const ProcessKey& key, std::optional<KillState> state)
{
    const std::optional<KillState> current
        = m_agentStates.contains(key) ? std::optional(m_agentStates.value(key)) : std::nullopt;
    if (current == state)
        return;
    if (state)
        m_agentStates.insert(key, *state);
    else
        m_agentStates.remove(key);
    Q_EMIT agentStatesChanged();
}

void PortMonitor::setKillState(const ProcessKey& key, std::optional<KillState> state)
{
    const std::optional<KillState> current
        = m_killStates.contains(key) ? std::optional(m_killStates.value(key)) : std::nullopt;
    if (current == state)
        return;
    if (state)
        m_killStates.insert(key, *state);
    else
        m_killStates.remove(key);
    Q_EMIT killStatesChanged();
}

void PortMonitor::setContainerState(const QString& id, std::optional<KillState> state)
{
    const std::optional<KillState> current = containerState(id);
    if (current == state)
        return;
    if (state)
        m_containerStates.insert(id, *state);
    else
        m_containerStates.remove(id);
    Q_EMIT containerStatesChanged();
}

void PortMonitor::recordAction(RecentAction action)
{
    m_recentActions.record(std::move(action));
    Q_EMIT recentActionsChanged();
}

void PortMonitor::start() { }

void PortMonitor::setPanelOpen(bool open)
{
    m_openPanels = open ? m_openPanels + 1 : std::max(0, m_openPanels - 1);
    if ((m_openPanels > 0) != m_isPanelOpen) {
        m_isPanelOpen = m_openPanels > 0;
        Q_EMIT isPanelOpenChanged();
    }
}

QFuture<void> PortMonitor::refresh()
{
    return QtFuture::makeReadyFuture();
}

void PortMonitor::handleAgentEvent(const QUrl& url)
{
    // Only the scheme and host are looked at here: the event's own fields are
    // read where the event is attributed to an agent.
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("pomarel") && scheme != QLatin1String("tolvane"))
        || url.host().toLower() != QLatin1String("agent-event"))
        return;
    qCInfo(lcMonitor).noquote() << "agent event received:" << url.toString(QUrl::FullyEncoded);
}

QList<ProcessKey> PortMonitor::ancestry(qint32 pid)
{
    Q_UNUSED(pid);
    return {};
}

QFuture<void> PortMonitor::refreshTaskTitlesForPhone()
{
    return QtFuture::makeReadyFuture();
}

void PortMonitor::flushHistory(const UsageSnapshot* usage, bool force, const QDateTime& now)
{
    // No day record is kept yet, so there is nothing that could differ from
    // the last one written.
    Q_UNUSED(usage);
    Q_UNUSED(force);
    Q_UNUSED(now);
}

} // namespace pomarel
