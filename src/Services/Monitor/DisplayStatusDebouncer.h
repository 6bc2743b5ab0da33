#pragma once

#include "Model/AgentRow.h"
#include "Services/Processes/AgentController.h"

#include <QHash>
#include <QList>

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

    const QHash<AgentController::Member, AgentStatus>& shown() const { return m_shown; }
    const QHash<AgentController::Member, Pending>& pending() const { return m_pending; }

private:
    QHash<AgentController::Member, AgentStatus> m_shown;
    QHash<AgentController::Member, Pending> m_pending;
};

} // namespace pomarel
