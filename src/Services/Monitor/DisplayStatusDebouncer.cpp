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
    const quint64 update = ++m_updates;
    qsizetype listed = 0;
    for (const AgentRow& row : rows) {
        if (!isCpuDecided(row))
            continue;
        const AgentController::Member member = row.member();
        auto it = m_entries.find(member);
        if (it == m_entries.end()) {
            m_entries.insert(member, Entry {row.status, {}, update, std::nullopt});
            ++listed;
            continue;
        }
        Entry& entry = *it;
        if (entry.listedAt != update) {
            entry.before = std::pair(entry.shown, entry.pending);
            entry.listedAt = update;
            ++listed;
        } else if (!entry.before) {
            // Listed again in this update, new at its first listing.
            entry = Entry {row.status, {}, update, std::nullopt};
            continue;
        }
        const auto [oldShown, oldPending] = *entry.before;
        entry.pending = {};
        if (oldShown == row.status) {
            entry.shown = row.status;
            continue;
        }
        const int count = (oldPending.count > 0 && oldPending.status == row.status) ? oldPending.count + 1 : 1;
        if (count >= 2)
            entry.shown = row.status;
        else
            entry.pending = Pending {row.status, count};
    }
    // Agents this update did not list, or listed with another kind of status, go.
    if (listed != m_entries.size())
        m_entries.removeIf([update](const auto& entry) { return entry.value().listedAt != update; });
}

QList<AgentRow> DisplayStatusDebouncer::apply(const QList<AgentRow>& rows) const
{
    // The result shares the input's storage until a row actually changes.
    QList<AgentRow> result = rows;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const AgentRow& row = rows.at(i);
        if (!isCpuDecided(row))
            continue;
        const auto entry = m_entries.constFind(row.member());
        if (entry != m_entries.cend() && entry->shown != row.status)
            result[i].status = entry->shown;
    }
    return result;
}

std::optional<AgentStatus> DisplayStatusDebouncer::shown(const AgentController::Member& member) const
{
    const auto entry = m_entries.constFind(member);
    return entry == m_entries.cend() ? std::nullopt : std::optional(entry->shown);
}

std::optional<DisplayStatusDebouncer::Pending> DisplayStatusDebouncer::pending(
    const AgentController::Member& member) const
{
    const auto entry = m_entries.constFind(member);
    return entry == m_entries.cend() || entry->pending.count == 0 ? std::nullopt : std::optional(entry->pending);
}

} // namespace pomarel
