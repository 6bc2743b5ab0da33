// Waits: the agents the event centre holds as waiting marked so, the wait
// queue updated, the rows sorted for the list.
#include "Platform/Calendar.h"
#include "Services/Monitor/PortMonitor.h"

#include <algorithm>

namespace pomarel {

namespace {

int statusRank(AgentStatus status)
{
    return int(status); // waiting, working, ready, idle, paused
}

} // namespace

// ---- Waits ----------------------------------------------------------------------

void PortMonitor::updateWaits(const QDateTime& now)
{
    publishAgents(withWaits(m_agents, now));
}

PortMonitor::MarkedAgents PortMonitor::withWaits(QList<AgentRow> rows, const QDateTime& now)
{
    const QHash<AgentController::Member, QDateTime>& awaiting = m_events->awaitingInput();
    QList<WaitTracker::Waiting> waiting;
    for (AgentRow& row : rows) {
        // A row is marked from the status its pass resolved, never from an
        // earlier mark: a wait that ended leaves the row at once.
        row.status = resolvedStatus(row);
        // The row's own since dates a wait only when its own status is one:
        // a ready row's since is when it came to rest.
        std::optional<QDateTime> start
            = row.status == AgentStatus::waiting ? row.statusSince : std::optional<QDateTime>();
        const auto since = awaiting.constFind(row.member());
        if (since != awaiting.cend() && row.status != AgentStatus::paused)
            row.status = AgentStatus::waiting;
        if (row.status != AgentStatus::waiting)
            continue;
        if (since != awaiting.cend() && (!start || *since < *start))
            start = *since;
        waiting.append({row.member(), row.label(), start});
    }

    // The calendar of the last pass: every hook event comes through here, and
    // reading the user's time zone looks at several files each time.
    const Calendar& calendar = passCalendar();
    saveFinishedDayWaits(now, calendar);
    WaitSnapshot waits = m_waitTracker.update(waiting, now, calendar);

    QHash<AgentController::Member, qsizetype> position;
    for (qsizetype i = 0; i < waits.queue.size(); ++i)
        position.insert(waits.queue[i].member, i);
    std::stable_sort(rows.begin(), rows.end(), [&position](const AgentRow& a, const AgentRow& b) {
        if (a.status != b.status)
            return statusRank(a.status) < statusRank(b.status);
        const qsizetype pa = position.value(a.member(), 0);
        const qsizetype pb = position.value(b.member(), 0);
        if (pa != pb)
            return pa < pb;
        const quint64 ma = a.memoryBytes.value_or(0);
        const quint64 mb = b.memoryBytes.value_or(0);
        if (ma != mb)
            return ma > mb;
        return a.pid < b.pid;
    });
    return {std::move(rows), std::move(waits)};
}

const Calendar& PortMonitor::passCalendar()
{
    if (!m_calendar)
        m_calendar = m_environment.calendar();
    return *m_calendar;
}

AgentStatus PortMonitor::resolvedStatus(const AgentRow& row) const
{
    const AgentStatus status = m_resolvedStatus.value(row.member(), row.status);
    if (status != AgentStatus::waiting)
        return status;
    // A wait the pass read from the session file that is over by what came
    // since (a stop, a start, the next dialog): the row shows what came.
    const auto statusAt = m_sessionStatusAt.constFind(row.member());
    if (statusAt == m_sessionStatusAt.cend())
        return status;
    return m_events->sessionWaitOver(row.member(), *statusAt).value_or(status);
}

void PortMonitor::publishAgents(const MarkedAgents& marked)
{
    // Both values are in place before anyone hears of either, so no observer
    // sees rows and waits out of step.
    const bool agentsDiffer = marked.rows != m_agents;
    const bool waitsDiffer = marked.waits != m_waits;
    m_agents = marked.rows;
    m_waits = marked.waits;
    if (agentsDiffer)
        Q_EMIT agentsChanged();
    if (waitsDiffer)
        Q_EMIT waitsChanged();
}

} // namespace pomarel
