#pragma once

#include <QtGlobal>
#include <limits>
#include <utility>
#include <vector>

namespace pomarel {

// A number for each of a set of pids, in one open-addressed array: walks up
// the process tree ask for every process on every listening port's chain at
// every pass, most of them misses, and here a look-up costs a probe or two in
// one or two cache lines rather than a hash table's buckets and nodes. A
// value, safe to copy between threads.
class PidTable {
public:
    PidTable() = default;
    // Room for `expected` pids without growing.
    explicit PidTable(qsizetype expected) { reserve(expected); }

    // Gives `pid` the number `value` unless it already has one (the first
    // insert of a pid wins); returns whether it was added.
    bool insert(qint32 pid, qint32 value) { return put(pid, value, false); }
    // Gives `pid` the number `value`, in place of any it had; returns whether
    // the pid is new.
    bool set(qint32 pid, qint32 value) { return put(pid, value, true); }

    // The number of `pid`, or `missing` when it has none.
    qint32 value(qint32 pid, qint32 missing) const
    {
        if (m_slots.empty())
            return missing;
        const Slot& slot = m_slots[find(pid)];
        return slot.pid == pid && pid != kEmpty ? slot.value : missing;
    }

    bool contains(qint32 pid) const { return !m_slots.empty() && pid != kEmpty && m_slots[find(pid)].pid == pid; }

    // Takes `pid` out; returns whether it was there. The pids after it in
    // its run move back, so every look-up still finds what it finds.
    bool remove(qint32 pid)
    {
        if (m_slots.empty() || pid == kEmpty)
            return false;
        std::size_t hole = find(pid);
        if (m_slots[hole].pid != pid)
            return false;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t next = (hole + 1) & mask; m_slots[next].pid != kEmpty; next = (next + 1) & mask) {
            // A pid moves into the hole unless its home lies after the hole
            // and up to where it sits (cyclically): there it is found anyway.
            const std::size_t home = homeOf(m_slots[next].pid);
            const bool foundWithoutHole = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (foundWithoutHole)
                continue;
            m_slots[hole] = m_slots[next];
            hole = next;
        }
        m_slots[hole] = Slot {};
        --m_size;
        return true;
    }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // Room for `count` pids at most half full.
    void reserve(qsizetype count)
    {
        int bits = 4;
        while ((qsizetype(1) << bits) < count * 2)
            ++bits;
        if (std::size_t(1) << bits <= m_slots.size())
            return;
        std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(std::size_t(1) << bits));
        m_bits = bits;
        for (const Slot& slot : old) {
            if (slot.pid != kEmpty)
                m_slots[find(slot.pid)] = slot;
        }
    }

private:
    bool put(qint32 pid, qint32 value, bool replace)
    {
        if (pid == kEmpty)
            return false;
        if ((m_size + 1) * 2 > qsizetype(m_slots.size()))
            reserve(m_size + 1);
        Slot& slot = m_slots[find(pid)];
        const bool added = slot.pid != pid;
        if (added || replace)
            slot = Slot {pid, value};
        m_size += added;
        return added;
    }

    static constexpr qint32 kEmpty = std::numeric_limits<qint32>::min(); // never a pid

    struct Slot {
        qint32 pid = kEmpty;
        qint32 value = 0;
    };

    // The slot of `pid`, or the empty one where it would go. Fibonacci
    // hashing: nearby pids land far apart.
    std::size_t homeOf(qint32 pid) const
    {
        return std::size_t((quint64(quint32(pid)) * 0x9E3779B97F4A7C15ull) >> (64 - m_bits));
    }

    std::size_t find(qint32 pid) const
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = homeOf(pid);
        while (m_slots[at].pid != pid && m_slots[at].pid != kEmpty)
            at = (at + 1) & mask;
        return at;
    }

    std::vector<Slot> m_slots;
    int m_bits = 0;
    qsizetype m_size = 0;
};

} // namespace pomarel
