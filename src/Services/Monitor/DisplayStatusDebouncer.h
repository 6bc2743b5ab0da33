#pragma once

#include "Model/AgentRow.h"
#include "Services/Processes/AgentController.h"

#include <QHash>
#include <QList>
#include <optional>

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
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    // One agent's entries, kept from update to update: most agents stay, so
    // an update changes them in place rather than making them anew.
    struct Entry {
        AgentStatus shown = AgentStatus::idle;
        Pending pending; // none while its count is 0
        quint64 listedAt = 0; // the update that last listed the agent
        // What the update before left, for an agent listed twice in one
        // update: each listing is decided from it, the last one's result kept.
        std::optional<std::pair<AgentStatus, Pending>> before;
    };
    QHash<AgentController::Member, Entry> m_entries;
    quint64 m_updates = 0;
};

} // namespace pomarel
