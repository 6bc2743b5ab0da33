/*
 * Turns successive lists of waiting agents into the time waited today and an ordered queue. Each
 * update() needs the full list, because an open wait missing from it is closed and its time moved
 * into the day's closed totals. The snapshot starts from a copy of those totals and adds the
 * running time of the open waits, so repeated calls don't count the same time twice.
 */
#include "Services/WaitTracker.h"

#include "Platform/Clock.h"

#include <QSet>
#include <algorithm>

namespace pomarel {

namespace {

// Seconds from the later of `since` and the day's start up to `now`; never negative.
double countedToday(const QDateTime& since, const QDateTime& dayStart, const QDateTime& now)
{
    const QDateTime& start = since > dayStart ? since : dayStart;
    // A start later than now, as after the clock is set back, counts as 0.
    return std::max(0.0, secondsBetween(start, now));
}

} // namespace

WaitSnapshot WaitTracker::update(const QList<Waiting>& waiting, const QDateTime& now, const Calendar& calendar)
{
    const QDateTime dayStart = calendar.startOfDay(now);
    // Only the closed totals restart with the day. A wait open since 23:50 stays open and counts
    // 10 minutes at 00:10, while its queue entry still says 23:50.
    if (!m_day || *m_day != dayStart) {
        m_day = dayStart;
        m_closedToday.clear();
    }

    QSet<AgentController::Member> current;
    current.reserve(waiting.size());
    for (const Waiting& agent : waiting)
        current.insert(agent.member);

    for (auto it = m_open.begin(); it != m_open.end();) {
        if (current.contains(it.key())) {
            ++it;
            continue;
        }
        auto closed = m_closedToday.find(it.key());
        if (closed == m_closedToday.end())
            closed = m_closedToday.insert(it.key(), WaitTotal {it->label, 0});
        closed->seconds += countedToday(it->since, dayStart, now);
        it = m_open.erase(it);
    }

    for (const Waiting& agent : waiting) {
        // Without a reported start, the moment of first sight stands in; the minimum below keeps
        // it when later calls bring a later now.
        const QDateTime reported = agent.since.value_or(now);
        auto open = m_open.find(agent.member);
        if (open == m_open.end())
            m_open.insert(agent.member, OpenWait {agent.label, reported});
        else
            *open = OpenWait {agent.label, std::min(open->since, reported)};
    }

    WaitSnapshot snapshot;
    snapshot.today = m_closedToday;
    snapshot.queue.reserve(m_open.size());
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        auto total = snapshot.today.find(it.key());
        if (total == snapshot.today.end())
            total = snapshot.today.insert(it.key(), WaitTotal {it->label, 0});
        total->seconds += countedToday(it->since, dayStart, now);
        snapshot.queue.append(WaitingAgent {it.key(), it->label, it->since});
    }
    // The open waits come out of a hash: order them fully, longest wait first,
    // then by pid (and start time, for a reused pid).
    std::sort(snapshot.queue.begin(), snapshot.queue.end(), [](const WaitingAgent& a, const WaitingAgent& b) {
        if (a.since != b.since)
            return a.since < b.since;
        if (a.member.pid != b.member.pid)
            return a.member.pid < b.member.pid;
        return a.member.startSec < b.member.startSec;
    });
    return snapshot;
}

} // namespace pomarel
