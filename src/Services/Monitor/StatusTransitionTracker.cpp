#include "Services/Monitor/StatusTransitionTracker.h"

#include "Platform/Clock.h"

namespace pomarel {

QList<AgentController::Member> StatusTransitionTracker::update(const QList<Observation>& agents, const QDateTime& now,
    double minWork, double idleDebounce, const QSet<AgentController::Member>& excluded)
{
    // Every stretch a listing keeps is marked with this update; those left
    // unmarked belong to members no longer listed. (A member listed twice
    // keeps what its last listing leaves.)
    // When every stretch left is marked, none needs to be looked for.
    const quint64 update = ++m_updates;
    qsizetype marked = 0; // stretches marked with this update
    const auto mark = [update, &marked](Stretch& stretch) {
        marked += stretch.listedAt != update;
        stretch.listedAt = update;
    };
    const auto erase = [update, &marked, this](QHash<AgentController::Member, Stretch>::iterator stretch) {
        marked -= stretch->listedAt == update;
        m_stretches.erase(stretch);
    };
    QList<AgentController::Member> finished;
    const bool anyExcluded = !excluded.isEmpty();
    for (const Observation& agent : agents) {
        auto stretch = m_stretches.find(agent.id);
        if (anyExcluded && excluded.contains(agent.id)) {
            if (stretch != m_stretches.end())
                erase(stretch);
            continue;
        }
        switch (agent.status) {
        case AgentStatus::working:
            if (stretch == m_stretches.end()) {
                m_stretches.insert(agent.id, Stretch {now, now, update});
                ++marked;
            } else {
                stretch->lastWorking = now;
                mark(*stretch);
            }
            break;
        case AgentStatus::ready:
        case AgentStatus::idle:
            if (stretch == m_stretches.end())
                break;
            if (secondsBetween(stretch->lastWorking, now) < idleDebounce) {
                mark(*stretch);
                break;
            }
            if (secondsBetween(stretch->start, stretch->lastWorking) >= minWork)
                finished.append(agent.id);
            erase(stretch);
            break;
        case AgentStatus::waiting:
        case AgentStatus::paused:
            if (stretch != m_stretches.end())
                erase(stretch);
            break;
        }
    }
    if (marked != m_stretches.size())
        m_stretches.removeIf([update](const auto& entry) { return entry.value().listedAt != update; });
    return finished;
}

} // namespace pomarel
