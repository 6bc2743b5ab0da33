#include "Services/Monitor/DisplayStatusDebouncer.h"

namespace pomarel {

namespace {

bool isCpuDecided(const AgentRow& row)
{
    return row.statusSource == AgentStatusSource::cpu
        && (row.status == AgentStatus::working || row.status == AgentStatus::idle);
}

} // namespace

const DisplayStatusDebouncer::Entry* DisplayStatusDebouncer::find(
    const AgentController::Member& member, qsizetype place) const
{
    if (!m_pidTwice && place >= 0 && place < qsizetype(m_slots.size())
        && m_slots[std::size_t(place)].member == member)
        return &m_slots[std::size_t(place)].entry;
    qint32 last = m_last.value(member.pid, -1);
    if (last >= 0 && m_slots[std::size_t(last)].member == member)
        return &m_slots[std::size_t(last)].entry;
    if (!m_pidTwice)
        return nullptr;
    // Another process of the same pid was listed last: look further back.
    if (last < 0)
        last = qint32(m_slots.size());
    for (qint32 at = last - 1; at >= 0; --at) {
        if (m_slots[std::size_t(at)].member == member)
            return &m_slots[std::size_t(at)].entry;
    }
    return nullptr;
}

void DisplayStatusDebouncer::update(const QList<AgentRow>& rows)
{
    // Each listing is decided from what the update before left, so an agent
    // listed twice in one update is judged twice against the same entry and
    // its last listing's result stands. Agents not listed lose their entries.
    std::vector<Slot> slots;
    slots.reserve(m_slots.size());
    PidTable last(qsizetype(m_slots.size()));
    bool pidTwice = false;
    for (const AgentRow& row : rows) {
        if (!isCpuDecided(row))
            continue;
        const AgentController::Member member = row.member();
        const qsizetype place = qsizetype(slots.size());
        Entry entry {row.status, {}};
        const Entry* before = find(member, place);
        if (before && before->shown != row.status) {
            const Pending& pending = before->pending;
            const int count = (pending.count > 0 && pending.status == row.status) ? pending.count + 1 : 1;
            if (count < 2)
                entry = Entry {before->shown, Pending {row.status, count}};
        }
        slots.push_back(Slot {member, entry});
        pidTwice |= !last.set(member.pid, qint32(place));
    }
    m_slots = std::move(slots);
    m_last = std::move(last);
    m_pidTwice = pidTwice;
}

QList<AgentRow> DisplayStatusDebouncer::apply(const QList<AgentRow>& rows) const
{
    // The result shares the input's storage until a row actually changes.
    // The rows are mostly those of the last update in the same order: the
    // n-th CPU-decided row is looked for at the n-th slot first.
    QList<AgentRow> result = rows;
    qsizetype place = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const AgentRow& row = rows.at(i);
        if (!isCpuDecided(row))
            continue;
        const Entry* entry = find(row.member(), place++);
        if (entry && entry->shown != row.status)
            result[i].status = entry->shown;
    }
    return result;
}

std::optional<AgentStatus> DisplayStatusDebouncer::shown(const AgentController::Member& member) const
{
    const Entry* entry = find(member, -1);
    return entry ? std::optional(entry->shown) : std::nullopt;
}

std::optional<DisplayStatusDebouncer::Pending> DisplayStatusDebouncer::pending(
    const AgentController::Member& member) const
{
    const Entry* entry = find(member, -1);
    return !entry || entry->pending.count == 0 ? std::nullopt : std::optional(entry->pending);
}

} // namespace pomarel
