#include "Services/Monitor/DisplayStatusDebouncer.h"

namespace pomarel {

namespace {

bool isCpuDecided(const AgentRow& row)
{
    return row.statusSource == AgentStatusSource::cpu
        && (row.status == AgentStatus::working || row.status == AgentStatus::idle);
}

} // namespace

void DisplayStatusDebouncer::update(const QList<AgentRow>& rows)
{
    QHash<AgentController::Member, AgentStatus> shown;
    // Sized once: most agents stay from one update to the next.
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

QList<AgentRow> DisplayStatusDebouncer::apply(const QList<AgentRow>& rows) const
{
    // The result shares the input's storage until a row actually changes.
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

} // namespace pomarel
