#include "Services/Monitor/StatusTransitionTracker.h"

#include "Platform/Clock.h"

namespace pomarel {

QList<AgentController::Member> StatusTransitionTracker::update(const QList<Observation>& agents, const QDateTime& now,
    double minWork, double idleDebounce, const QSet<AgentController::Member>& excluded)
{
    QSet<AgentController::Member> seen;
    seen.reserve(agents.size());
    QList<AgentController::Member> finished;
    for (const Observation& agent : agents) {
        seen.insert(agent.id);
        if (excluded.contains(agent.id)) {
            m_stretches.remove(agent.id);
            continue;
        }
        switch (agent.status) {
        case AgentStatus::working: {
            auto stretch = m_stretches.find(agent.id);
            if (stretch == m_stretches.end())
                m_stretches.insert(agent.id, Stretch {now, now});
            else
                stretch->lastWorking = now;
            break;
        }
        case AgentStatus::ready:
        case AgentStatus::idle: {
            const auto stretch = m_stretches.constFind(agent.id);
            if (stretch == m_stretches.cend() || secondsBetween(stretch->lastWorking, now) < idleDebounce)
                break;
            if (secondsBetween(stretch->start, stretch->lastWorking) >= minWork)
                finished.append(agent.id);
            m_stretches.erase(stretch);
            break;
        }
        case AgentStatus::waiting:
        case AgentStatus::paused:
            m_stretches.remove(agent.id);
            break;
        }
    }
    m_stretches.removeIf([&seen](const auto& entry) { return !seen.contains(entry.key()); });
    return finished;
}

} // namespace pomarel
