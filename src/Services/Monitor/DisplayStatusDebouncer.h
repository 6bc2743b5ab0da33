#pragma once

#include "Model/AgentRow.h"
#include "Model/PidTable.h"
#include "Services/Processes/AgentController.h"

#include <QHash>
#include <QList>
#include <optional>
#include <vector>

namespace pomarel {

// Keeps a CPU-decided status from flickering on screen: an agent whose status
// comes from its CPU figure alone is shown switching between working and idle
// only once the new status has been seen on two consecutive updates. Only the
// shown copies change; published rows keep the status as resolved.
class DisplayStatusDebouncer {
public:
    struct Pending {
        AgentStatus status = AgentStatus::idle;
        int count = 0; // consecutive updates it has been seen on
        bool operator==(const Pending&) const = default;
    };

    // Takes the rows of one agent update. Agents that are not CPU-decided
    // working or idle, or are missing, lose their entries.
    void update(const QList<AgentRow>& rows);
    // The rows with each CPU-decided working or idle status replaced by the
    // status to show; other rows unchanged.
    QList<AgentRow> apply(const QList<AgentRow>& rows) const;

    // The status shown for a CPU-decided agent seen at the last update.
    std::optional<AgentStatus> shown(const AgentController::Member& member) const;
    // A status other than the shown one that the agent has taken, and on how
    // many consecutive updates.
    std::optional<Pending> pending(const AgentController::Member& member) const;
    // Whether no agent has an entry.
    bool isEmpty() const { return m_slots.empty(); }

private:
    struct Entry {
        AgentStatus shown = AgentStatus::idle;
        Pending pending; // none while its count is 0
    };
    // One listing of the last update: the agents are kept in the order the
    // update listed them, and the next update (and `apply`) mostly lists
    // them in the same order, so an agent's entry is first looked for at
    // its own place, and only then by its pid.
    struct Slot {
        AgentController::Member member;
        Entry entry;
    };
    // The entry of `member`, looked for at `place` first; for an agent listed
    // more than once, the last listing's.
    const Entry* find(const AgentController::Member& member, qsizetype place) const;

    std::vector<Slot> m_slots; // the CPU-decided listings of the last update, in order
    PidTable m_last; // each pid's last slot
    bool m_pidTwice = false; // some pid has more than one slot
};

} // namespace pomarel
