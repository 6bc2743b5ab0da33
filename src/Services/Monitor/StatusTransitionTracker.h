#pragma once

#include "Model/AgentStatus.h"
#include "Services/Processes/AgentController.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>

namespace pomarel {

// Finds agents that finished a piece of work, by their status alone: follows
// each agent's stretch of `working` and reports it once the agent has been
// ready or idle for the debounce time, if the stretch lasted long enough.
class StatusTransitionTracker {
public:
    struct Stretch {
        QDateTime start; // the update that first saw it working
        QDateTime lastWorking; // the latest update that saw it working
        // The tracker's own count of the update that last listed the member:
        // what tells, after an update, the stretches of members no longer
        // listed. Not part of what a stretch is.
        quint64 listedAt = 0;
        bool operator==(const Stretch& other) const
        {
            return start == other.start && lastWorking == other.lastWorking;
        }
    };
    struct Observation {
        AgentController::Member id;
        AgentStatus status = AgentStatus::idle;
    };

    // One pass over every agent. Returns, in input order, the members whose
    // stretch ended at this pass: now `ready` or `idle` at least `idleDebounce`
    // seconds after the last working sighting, with the stretch at least
    // `minWork` seconds long. `waiting` and `paused` end a stretch unreported,
    // as does leaving the input or being `excluded`.
    QList<AgentController::Member> update(const QList<Observation>& agents, const QDateTime& now, double minWork,
        double idleDebounce, const QSet<AgentController::Member>& excluded);

    const QHash<AgentController::Member, Stretch>& stretches() const { return m_stretches; }

private:
    QHash<AgentController::Member, Stretch> m_stretches;
    quint64 m_updates = 0;
};

} // namespace pomarel
