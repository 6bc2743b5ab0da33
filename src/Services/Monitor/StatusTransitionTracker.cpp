#include "Services/Monitor/StatusTransitionTracker.h"

#include "Platform/Clock.h"

namespace pomarel {

QList<AgentController::Member> StatusTransitionTracker::update(const QList<Observation>& agents, const QDateTime& now,
    double minWork, double idleDebounce, const QSet<AgentController::Member>& excluded)
{
    // Only agents that hold a stretch after this pass need to be known as
    // seen: when they are all the stretches there are, none is left to drop.
    QSet<AgentController::Member> seen;
    QList<AgentController::Member> finished;
    for (const Observation& agent : agents) {
        auto stretch = m_stretches.find(agent.id);
        // (A member listed twice is seen only as its last listing leaves it.)
        if (excluded.contains(agent.id)) {
            if (stretch != m_stretches.end()) {
                m_stretches.erase(stretch);
                seen.remove(agent.id);
            }
            continue;
        }
        switch (agent.status) {
        case AgentStatus::working:
            if (stretch == m_stretches.end())
                m_stretches.insert(agent.id, Stretch {now, now});
            else
                stretch->lastWorking = now;
            seen.insert(agent.id);
            break;
        case AgentStatus::ready:
        case AgentStatus::idle:
            if (stretch == m_stretches.end())
                break;
            if (secondsBetween(stretch->lastWorking, now) < idleDebounce) {
                seen.insert(agent.id);
                break;
            }
            if (secondsBetween(stretch->start, stretch->lastWorking) >= minWork)
                finished.append(agent.id);
            m_stretches.erase(stretch);
            seen.remove(agent.id);
            break;
        case AgentStatus::waiting:
        case AgentStatus::paused:
            if (stretch != m_stretches.end()) {
                m_stretches.erase(stretch);
                seen.remove(agent.id);
            }
            break;
        }
    }
    if (seen.size() != m_stretches.size())
        m_stretches.removeIf([&seen](const auto& entry) { return !seen.contains(entry.key()); });
    return finished;
}

} // namespace pomarel
