#pragma once

// The agents step's pieces as they were before the monitor kept its
// per-agent bookkeeping from pass to pass and walked the process tree
// through a parent index (commit 018b6d7), kept word for word as the peer
// the step is measured beside in the same run. Only what changed is here;
// the rest of the step is the same code in both.

#include "Model/AgentRow.h"
#include "Platform/Clock.h"
#include "Services/Monitor/StatusTransitionTracker.h"
#include "Services/Processes/AgentController.h"
#include "Services/Processes/ProcessTable.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace pomarel::bench::before {

inline bool isCpuDecided(const AgentRow& row)
{
    return row.statusSource == AgentStatusSource::cpu
        && (row.status == AgentStatus::working || row.status == AgentStatus::idle);
}

class DisplayStatusDebouncer {
public:
    struct Pending {
        AgentStatus status = AgentStatus::idle;
        int count = 0;
    };

    void update(const QList<AgentRow>& rows)
    {
        QHash<AgentController::Member, AgentStatus> shown;
        shown.reserve(m_shown.size());
        QHash<AgentController::Member, Pending> pending;
        for (const AgentRow& row : rows) {
            if (!isCpuDecided(row))
                continue;
            const AgentController::Member member = row.member();
            const auto oldShown = m_shown.constFind(member);
            if (oldShown == m_shown.cend() || *oldShown == row.status) {
                shown.insert(member, row.status);
                continue;
            }
            const auto oldPending = m_pending.constFind(member);
            const int count
                = (oldPending != m_pending.cend() && oldPending->status == row.status) ? oldPending->count + 1 : 1;
            if (count >= 2) {
                shown.insert(member, row.status);
            } else {
                shown.insert(member, *oldShown);
                pending.insert(member, Pending {row.status, count});
            }
        }
        m_shown = std::move(shown);
        m_pending = std::move(pending);
    }

    QList<AgentRow> apply(const QList<AgentRow>& rows) const
    {
        QList<AgentRow> result = rows;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const AgentRow& row = rows.at(i);
            if (!isCpuDecided(row))
                continue;
            const auto shown = m_shown.constFind(row.member());
            if (shown != m_shown.cend() && *shown != row.status)
                result[i].status = *shown;
        }
        return result;
    }

private:
    QHash<AgentController::Member, AgentStatus> m_shown;
    QHash<AgentController::Member, Pending> m_pending;
};

class StatusTransitionTracker {
public:
    using Observation = pomarel::StatusTransitionTracker::Observation;
    struct Stretch {
        QDateTime start;
        QDateTime lastWorking;
    };

    QList<AgentController::Member> update(const QList<Observation>& agents, const QDateTime& now, double minWork,
        double idleDebounce, const QSet<AgentController::Member>& excluded)
    {
        QSet<AgentController::Member> seen;
        QList<AgentController::Member> finished;
        for (const Observation& agent : agents) {
            auto stretch = m_stretches.find(agent.id);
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

private:
    QHash<AgentController::Member, Stretch> m_stretches;
};

inline QHash<qint32, QString> owners(
    const QSet<qint32>& portPids, const ProcessTable& table, const QList<AgentRow>& agents)
{
    QHash<qint32, const AgentRow*> byPid;
    byPid.reserve(agents.size());
    for (const AgentRow& row : agents)
        if (!byPid.contains(row.pid))
            byPid.insert(row.pid, &row);
    QHash<qint32, QString> result;
    if (byPid.isEmpty())
        return result;
    QHash<qint32, QString> labels;
    const auto labelOf = [&labels](const AgentRow* row) {
        auto it = labels.find(row->pid);
        if (it == labels.end())
            it = labels.insert(row->pid, row->label());
        return *it;
    };
    result.reserve(portPids.size());
    for (const qint32 pid : portPids) {
        qint32 p = pid;
        for (qsizetype steps = 0; p > 1 && steps <= table.entries.size(); ++steps) {
            if (const auto it = byPid.constFind(p); it != byPid.cend()) {
                result.insert(pid, labelOf(*it));
                break;
            }
            const ProcessEntry* entry = table.entry(p);
            if (!entry)
                break;
            p = entry->ppid;
        }
    }
    return result;
}

} // namespace pomarel::bench::before
