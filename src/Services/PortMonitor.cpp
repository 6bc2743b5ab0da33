#include "Services/PortMonitor.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMonitor, "pomarel.monitor")

namespace pomarel {

PortMonitor::PortMonitor(AppSettings& settings, UsageHistoryStore history, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_history(std::move(history))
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

void PortMonitor::flushHistory(const UsageSnapshot* usage, bool force, const QDateTime& now)
{
    // No day record is kept yet, so there is nothing that could differ from
    // the last one written.
    Q_UNUSED(usage);
    Q_UNUSED(force);
    Q_UNUSED(now);
}

} // namespace pomarel
