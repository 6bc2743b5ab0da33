#include "Services/Monitor/WaitTracker.h"

#include "Platform/Clock.h"

#include <algorithm>
#include <vector>

namespace pomarel {

namespace {

// Seconds from the later of `since` and `from` up to `now`; never negative.
double countedToday(const QDateTime& since, const QDateTime& from, const QDateTime& now)
{
    const QDateTime& start = since > from ? since : from;
    return std::max(0.0, secondsBetween(start, now));
}

} // namespace

WaitSnapshot WaitTracker::update(const QList<Waiting>& waiting, const QDateTime& now, const Calendar& calendar)
{
    const QDateTime dayStart = calendar.startOfDay(now);
    if (!m_day || *m_day != dayStart) {
        m_day = dayStart;
        m_closedToday.clear();
        m_carriedUntil.reset();
    }
    // What the totals carried over already hold is not counted again.
    const QDateTime countFrom = m_carriedUntil && *m_carriedUntil > dayStart ? *m_carriedUntil : dayStart;

    const auto close = [&](QHash<AgentController::Member, OpenWait>::iterator open, const QDateTime& end) {
        auto closed = m_closedToday.find(open.key());
        if (closed == m_closedToday.end())
            closed = m_closedToday.insert(open.key(), WaitTotal {open->label, 0});
        closed->seconds += countedToday(open->since, countFrom, end);
        return m_open.erase(open);
    };
    // One look-up per listed agent. A wait open before this update (not
    // opened by an earlier listing in it) whose agent reports a later start
    // than both the previous update and its own start ended meanwhile.
    const quint64 update = ++m_updates;
    qsizetype listed = 0; // open waits this update lists
    for (const Waiting& agent : waiting) {
        const QDateTime reported = agent.since.value_or(now);
        auto open = m_open.find(agent.member);
        if (open != m_open.end() && open->openedAt != update && agent.since && m_lastUpdate
            && *agent.since > *m_lastUpdate && *agent.since > open->since) {
            listed -= open->listedAt == update;
            close(open, std::min(*agent.since, now));
            open = m_open.end();
        }
        if (open == m_open.end()) {
            m_open.insert(agent.member, OpenWait {agent.label, reported, update, update});
            ++listed;
        } else {
            listed += open->listedAt != update;
            open->label = agent.label;
            if (reported < open->since)
                open->since = reported;
            open->listedAt = update;
        }
    }
    // The waits of agents no longer listed end now.
    if (m_open.size() != listed) {
        for (auto it = m_open.begin(); it != m_open.end();)
            it = it->listedAt == update ? std::next(it) : close(it, now);
    }
    m_lastUpdate = now;

    WaitSnapshot snapshot;
    snapshot.today = m_closedToday;
    snapshot.queue.reserve(m_open.size());
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        auto total = snapshot.today.find(it.key());
        if (total == snapshot.today.end())
            total = snapshot.today.insert(it.key(), WaitTotal {it->label, 0});
        total->seconds += countedToday(it->since, countFrom, now);
        snapshot.queue.append(WaitingAgent {it.key(), it->label, it->since});
    }
    // The open waits come out of a hash: order them fully, longest wait first,
    // then by pid (and start time, for a reused pid). Each start is read once
    // (an invalid one first, as QDateTime orders it).
    struct Key {
        bool valid;
        qint64 since;
        qint32 pid;
        quint64 startSec;
        qsizetype at;
        auto operator<=>(const Key&) const = default;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(snapshot.queue.size()));
    for (qsizetype i = 0; i < snapshot.queue.size(); ++i) {
        const WaitingAgent& agent = snapshot.queue.at(i);
        const bool valid = agent.since.isValid();
        keys.push_back(
            Key {valid, valid ? agent.since.toMSecsSinceEpoch() : 0, agent.member.pid, agent.member.startSec, i});
    }
    std::sort(keys.begin(), keys.end());
    QList<WaitingAgent> queue;
    queue.reserve(snapshot.queue.size());
    for (const Key& key : keys)
        queue.append(std::move(snapshot.queue[key.at]));
    snapshot.queue = std::move(queue);
    return snapshot;
}

void WaitTracker::carryOver(
    const QList<Carried>& earlier, const QDateTime& countedUntil, const QDateTime& now, const Calendar& calendar)
{
    const QDateTime dayStart = calendar.startOfDay(now);
    if (m_day && *m_day != dayStart)
        return;
    m_day = dayStart;
    if (countedUntil.isValid() && (!m_carriedUntil || countedUntil > *m_carriedUntil))
        m_carriedUntil = std::min(countedUntil, now);
    quint64 next = 0;
    for (const Carried& wait : earlier) {
        if (wait.agent && wait.agent->pid != 0) {
            const auto closed = m_closedToday.find(*wait.agent);
            if (closed == m_closedToday.end())
                m_closedToday.insert(*wait.agent, wait.total);
            else
                closed->seconds += wait.total.seconds;
            continue;
        }
        AgentController::Member key {0, next++};
        while (m_closedToday.contains(key))
            key = AgentController::Member {0, next++};
        m_closedToday.insert(key, wait.total);
    }
}

} // namespace pomarel
