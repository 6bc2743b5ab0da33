// Waits: the agents the event centre holds as waiting marked so, the wait
// queue updated, the rows sorted for the list.
#include "Platform/Calendar.h"
#include "Services/PortMonitor.h"

#include <algorithm>

namespace pomarel {

namespace {

// The rank is the enum's numeric value, so the declaration order of AgentStatus is the list order.
// Reordering the enum reorders the rows.
int statusRank(AgentStatus status)
{
    return int(status); // waiting, working, ready, idle, paused
}

} // namespace

// ---- Waits ----------------------------------------------------------------------

void PortMonitor::updateWaits(const QDateTime& now)
{
    setAgents(withWaits(m_agents, now));
}

QList<AgentRow> PortMonitor::withWaits(QList<AgentRow> rows, const QDateTime& now)
{
    const QHash<AgentController::Member, QDateTime>& awaiting = m_events->awaitingInput();
    QList<WaitTracker::Waiting> waiting;
    for (AgentRow& row : rows) {
        const auto since = awaiting.constFind(row.member());
        // A paused agent stays paused even while the event centre still holds it as awaiting
        // input, and so it does not join the wait queue below.
        if (since != awaiting.cend() && row.status != AgentStatus::paused)
            row.status = AgentStatus::waiting;
        if (row.status != AgentStatus::waiting)
            continue;
        // The earlier of the two known times wins: a status since 10:05 and an event from 10:02
        // give 10:02. With neither known, start stays empty.
        std::optional<QDateTime> start = row.statusSince;
        if (since != awaiting.cend() && (!start || *since < *start))
            start = *since;
        waiting.append({row.member(), row.label(), start});
    }

    saveFinishedDayWaits(now);
    setWaits(m_waitTracker.update(waiting, now, Calendar::current()));

    // Positions come from m_waits, so this must run after setWaits() above; earlier it would sort
    // by the previous queue.
    QHash<AgentController::Member, qsizetype> position;
    for (qsizetype i = 0; i < m_waits.queue.size(); ++i)
        position.insert(m_waits.queue[i].member, i);
    std::stable_sort(rows.begin(), rows.end(), [&position](const AgentRow& a, const AgentRow& b) {
        if (a.status != b.status)
            return statusRank(a.status) < statusRank(b.status);
        // Members missing from the queue get 0, so two of them tie here and fall through to
        // memory, largest first, then to the lower pid.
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
    return rows;
}
} // namespace pomarel
