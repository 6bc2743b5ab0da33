#include "Services/PortMonitor.h"

#include "Services/AppSettings.h"
#include "Services/JsonCoding.h"
#include "Services/Mobile/HookReplying.h"

#include <QLoggingCategory>
#include <QSettings>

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

PortMonitor::PortMonitor(AppSettings& settings, UsageHistoryStore history, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_history(std::move(history))
    , m_agentController(std::make_unique<AgentController>(controllerEnvironment(settings.defaults())))
    , m_events(std::make_unique<AgentEventCenter>(settings))
{ }

PortMonitor::~PortMonitor() = default;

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

void PortMonitor::handleAgentHook(const AgentHookEvent& event, const std::shared_ptr<HookReplying>& connection)
{
    Q_UNUSED(event);
    if (connection)
        connection->respond(std::nullopt);
}

void PortMonitor::handleAntigravityHook(
    const AntigravityHookEvent& event, const std::shared_ptr<HookReplying>& connection)
{
    Q_UNUSED(event);
    if (connection)
        connection->respond(std::nullopt);
}

void PortMonitor::openAgent(const AgentController::Member& agent)
{
    qCInfo(lcMonitor) << "no terminal is known for agent" << agent.pid;
}

void PortMonitor::resume(const AgentController::Member& agent)
{
    if (m_agentController->isPaused(agent.pid))
        m_agentController->resume(agent.pid);
}

bool PortMonitor::jumpToLongestWaiting()
{
    return false;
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
