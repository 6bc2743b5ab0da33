#include "Services/Monitor/StatusTransitionTracker.h"

#include "Platform/Clock.h"

namespace pomarel {

QList<AgentController::Member> StatusTransitionTracker::update(const QList<Observation>& agents, const QDateTime& now,
    double minWork, double idleDebounce, const QSet<AgentController::Member>& excluded)
{
    // Every stretch a listing keeps is marked with this update; those left
    // unmarked belong to members no longer listed. (A member listed twice
    // keeps what its last listing leaves.)
    const quint64 update = ++m_updates;
    QList<AgentController::Member> finished;
    for (const Observation& agent : agents) {
        auto stretch = m_stretches.find(agent.id);
        if (excluded.contains(agent.id)) {
            if (stretch != m_stretches.end())
                m_stretches.erase(stretch);
            continue;
        }
        switch (agent.status) {
        case AgentStatus::working:
            if (stretch == m_stretches.end()) {
                m_stretches.insert(agent.id, Stretch {now, now, update});
            } else {
                stretch->lastWorking = now;
                stretch->listedAt = update;
            }
            break;
        case AgentStatus::ready:
        case AgentStatus::idle:
            if (stretch == m_stretches.end())
                break;
            if (secondsBetween(stretch->lastWorking, now) < idleDebounce) {
                stretch->listedAt = update;
                break;
            }
            if (secondsBetween(stretch->start, stretch->lastWorking) >= minWork)
                finished.append(agent.id);
            m_stretches.erase(stretch);
            break;
        case AgentStatus::waiting:
        case AgentStatus::paused:
            if (stretch != m_stretches.end())
                m_stretches.erase(stretch);
            break;
        }
    }
    m_stretches.removeIf([update](const auto& entry) { return entry.value().listedAt != update; });
    return finished;
}

} // namespace pomarel
