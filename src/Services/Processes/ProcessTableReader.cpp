#include "Services/Processes/ProcessTableReader.h"

#include "Platform/ProcFs.h"

#include <vector>

namespace pomarel {

ProcessTable ProcessTableReader::read(const QSet<qint32>& watched, std::chrono::nanoseconds now,
    std::chrono::nanoseconds fullReadAge, const QSet<qint32>& afresh)
{
    const std::vector<ProcFs::Listed> listed = ProcFs::listProcesses();
    const bool full = !m_lastFullRead || now - *m_lastFullRead >= fullReadAge;

    QHash<qint32, quint64> inodes;
    inodes.reserve(qsizetype(listed.size()));
    for (const ProcFs::Listed& each : listed)
        inodes.insert(each.pid, each.inode);
    // Whether `pid` is listed now as the process the last pass knew.
    auto sameAsBefore = [&](qint32 pid) {
        const auto known = m_known.constFind(pid);
        const auto inode = inodes.constFind(pid);
        return known != m_known.cend() && inode != inodes.cend() && known->inode == *inode;
    };

    QHash<qint32, ProcFs::ScanItem> read;
    QSet<qint32> tried;
    auto readNow = [&](const std::vector<qint32>& pids) {
        for (ProcFs::ScanItem& item : ProcFs::scanPids(pids))
            read.insert(item.stat.pid, std::move(item));
        tried.unite(QSet<qint32>(pids.cbegin(), pids.cend()));
    };

    if (full) {
        std::vector<qint32> all;
        all.reserve(listed.size());
        for (const ProcFs::Listed& each : listed)
            all.push_back(each.pid);
        readNow(all);
    } else {
        QSet<qint32> watchedTrees;
        for (const qint32 pid : watched) {
            watchedTrees.insert(pid);
            for (const qint32 descendant : m_table.descendants(pid))
                watchedTrees.insert(descendant);
        }
        std::vector<qint32> first;
        for (const ProcFs::Listed& each : listed) {
            const auto known = m_known.constFind(each.pid);
            if (known == m_known.cend() || known->inode != each.inode || known->fresh
                || watchedTrees.contains(each.pid) || afresh.contains(each.pid))
                first.push_back(each.pid);
        }
        readNow(first);
        // A parent that ended, or that this read found ended or replaced,
        // has handed its children to another process: they are read too.
        auto parentChanged = [&](qint32 parent) {
            if (parent <= 0 || !sameAsBefore(parent))
                return parent > 0;
            // Known but not in the table: it ended and waits for its own
            // parent to collect it.
            if (!tried.contains(parent))
                return !m_table.entries.contains(parent);
            const auto again = read.constFind(parent);
            return again == read.cend() || again->stat.isZombie()
                || again->stat.startTicks != m_known.value(parent).startTicks;
        };
        std::vector<qint32> orphans;
        for (const ProcFs::Listed& each : listed) {
            if (tried.contains(each.pid))
                continue;
            const ProcessEntry* entry = m_table.entry(each.pid);
            if (entry && !m_table.sharedServers.contains(each.pid) && parentChanged(entry->ppid))
                orphans.push_back(each.pid);
        }
        readNow(orphans);
    }

    QList<ProcessEntry> list;
    list.reserve(qsizetype(listed.size()));
    QSet<qint32> servers;
    QHash<qint32, Known> known;
    known.reserve(qsizetype(listed.size()));
    for (const ProcFs::Listed& each : listed) {
        const auto before = m_known.constFind(each.pid);
        if (tried.contains(each.pid)) {
            const auto item = read.constFind(each.pid);
            if (item == read.cend())
                continue; // ended while being read
            const bool seenBefore = before != m_known.cend() && before->inode == each.inode
                && before->startTicks == item->stat.startTicks;
            known.insert(each.pid, Known {each.inode, item->stat.startTicks, !seenBefore && m_lastFullRead.has_value()});
            ProcessTable::addScanned(*item, list, servers);
            continue;
        }
        known.insert(each.pid, Known {before->inode, before->startTicks, false});
        if (const ProcessEntry* entry = m_table.entry(each.pid)) {
            list.append(*entry);
            if (m_table.sharedServers.contains(each.pid))
                servers.insert(each.pid);
        }
    }

    m_table = ProcessTable(list, servers);
    m_known = std::move(known);
    m_lastRead = std::move(tried);
    m_lastScanned = std::move(read);
    m_lastReadWasFull = full;
    if (full)
        m_lastFullRead = now;
    return m_table;
}

const ProcFs::Stat* ProcessTableReader::lastStat(qint32 pid) const
{
    const auto item = m_lastScanned.constFind(pid);
    return item != m_lastScanned.cend() ? &item->stat : nullptr;
}

} // namespace pomarel
