#include "Services/Processes/ProcessTableReader.h"

#include "Platform/ProcFs.h"

#include <algorithm>

namespace pomarel {

namespace {

bool byPid(const ProcFs::Listed& a, const ProcFs::Listed& b)
{
    return a.pid < b.pid;
}

// The children of a parent stay in listing order, which is pid order.
void addChild(ProcessTable& table, qint32 parent, qint32 pid)
{
    if (parent == pid)
        return;
    QList<qint32>& children = table.children[parent];
    children.insert(std::lower_bound(children.begin(), children.end(), pid), pid);
}

void removeChild(ProcessTable& table, qint32 parent, qint32 pid)
{
    const auto children = table.children.find(parent);
    if (children == table.children.end())
        return;
    children->removeOne(pid);
    if (children->isEmpty())
        table.children.erase(children);
}

} // namespace

const ProcessTableReader::Known* ProcessTableReader::known(qint32 pid) const
{
    const auto at = std::lower_bound(
        m_known.cbegin(), m_known.cend(), pid, [](const Known& known, qint32 value) { return known.pid < value; });
    return at != m_known.cend() && at->pid == pid ? &*at : nullptr;
}

void ProcessTableReader::drop(qint32 pid)
{
    const auto entry = m_table.entries.constFind(pid);
    if (entry == m_table.entries.cend())
        return;
    removeChild(m_table, entry->ppid, pid);
    m_table.entries.erase(entry);
    m_changed.insert(pid);
    m_table.parents.remove(pid);
    m_table.sharedServers.remove(pid);
}

void ProcessTableReader::update(const ProcFs::ScanItem& item)
{
    const qint32 pid = item.stat.pid;
    m_scratchEntries.resize(0);
    ProcessTable::addScanned(item, m_scratchEntries, m_scratchServers);
    if (m_scratchEntries.isEmpty()) {
        drop(pid); // it has ended and waits to be collected
        return;
    }
    ProcessEntry& fresh = m_scratchEntries.first();
    const bool server = m_scratchServers.remove(pid);
    // A shared server counts as started by no one (see ProcessTable).
    if (server)
        fresh.ppid = 1;
    const auto entry = m_table.entries.find(pid);
    if (entry == m_table.entries.end()) {
        m_table.entries.insert(pid, fresh);
        addChild(m_table, fresh.ppid, pid);
        m_changed.insert(pid);
    } else if (*entry != fresh) {
        m_changed.insert(pid);
        if (entry->ppid != fresh.ppid) {
            removeChild(m_table, entry->ppid, pid);
            addChild(m_table, fresh.ppid, pid);
        }
        *entry = fresh;
    }
    m_table.parents.set(pid, fresh.ppid);
    if (server)
        m_table.sharedServers.insert(pid);
    else
        m_table.sharedServers.remove(pid);
}

ProcessTable ProcessTableReader::read(const QSet<qint32>& watched, std::chrono::nanoseconds now,
    std::chrono::nanoseconds fullReadAge, const QSet<qint32>& afresh)
{
    const std::vector<ProcFs::Listed>* listing = &m_lister.list();
    // The kernel lists processes by pid; should one ever not, the table's
    // order (its children lists) is still by pid.
    std::vector<ProcFs::Listed> sorted;
    if (!std::is_sorted(listing->cbegin(), listing->cend(), byPid)) {
        sorted = *listing;
        std::sort(sorted.begin(), sorted.end(), byPid);
        listing = &sorted;
    }
    const std::vector<ProcFs::Listed>& listed = *listing;
    const bool full = !m_lastFullRead || now - *m_lastFullRead >= fullReadAge;
    ++m_reads;
    m_changed.clear();

    // What the last pass knew of each listed process: both lists are by pid.
    m_before.assign(listed.size(), nullptr);
    for (std::size_t i = 0, k = 0; i < listed.size(); ++i) {
        while (k < m_known.size() && m_known[k].pid < listed[i].pid)
            ++k;
        if (k < m_known.size() && m_known[k].pid == listed[i].pid)
            m_before[i] = &m_known[k];
    }
    // Whether `pid` is listed now as the process the last pass knew.
    auto sameAsBefore = [&](qint32 pid) {
        const Known* before = known(pid);
        const auto at = std::lower_bound(listed.cbegin(), listed.cend(), ProcFs::Listed {pid, 0}, byPid);
        return before && at != listed.cend() && at->pid == pid && before->inode == at->inode;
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
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const Known* before = m_before[i];
            const qint32 pid = listed[i].pid;
            if (!before || before->inode != listed[i].inode || before->fresh || watchedTrees.contains(pid)
                || afresh.contains(pid))
                first.push_back(pid);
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
            return again == read.cend() || again->stat.isZombie() || again->stat.startTicks != known(parent)->startTicks;
        };
        // Brothers come one after another: their parent is asked about once.
        qint32 lastParent = 0;
        bool lastChanged = false;
        std::vector<qint32> orphans;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const qint32 pid = listed[i].pid;
            if (tried.contains(pid))
                continue;
            const auto entry = m_table.entries.constFind(pid);
            if (entry == m_table.entries.cend() || m_table.sharedServers.contains(pid))
                continue;
            if (entry->ppid != lastParent) {
                lastParent = entry->ppid;
                lastChanged = parentChanged(lastParent);
            }
            if (lastChanged)
                orphans.push_back(pid);
        }
        readNow(orphans);
    }

    // The table and what is known are brought up to date: processes no
    // longer listed drop out, those read are updated, the rest stay.
    for (std::size_t k = 0, i = 0; k < m_known.size(); ++k) {
        while (i < listed.size() && listed[i].pid < m_known[k].pid)
            ++i;
        if (i == listed.size() || listed[i].pid != m_known[k].pid)
            drop(m_known[k].pid);
    }
    m_nextKnown.clear();
    m_nextKnown.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const ProcFs::Listed& each = listed[i];
        const Known* before = m_before[i];
        if (!tried.contains(each.pid)) {
            m_nextKnown.push_back(Known {each.pid, before->inode, before->startTicks, false});
            continue;
        }
        const auto item = read.constFind(each.pid);
        if (item == read.cend()) {
            drop(each.pid); // ended while being read
            continue;
        }
        const bool seenBefore
            = before && before->inode == each.inode && before->startTicks == item->stat.startTicks;
        m_nextKnown.push_back(
            Known {each.pid, each.inode, item->stat.startTicks, !seenBefore && m_lastFullRead.has_value()});
        update(*item);
    }

    std::swap(m_known, m_nextKnown);
    m_before.clear();
    m_lastRead = std::move(tried);
    m_lastScanned = std::move(read);
    m_lastReadWasFull = full;
    if (full)
        m_lastFullRead = now;
    return m_table;
}

const ProcFs::Stat* ProcessTableReader::lastStat(qint32 pid) const
{
    const ProcFs::ScanItem* item = lastScanned(pid);
    return item ? &item->stat : nullptr;
}

const ProcFs::ScanItem* ProcessTableReader::lastScanned(qint32 pid) const
{
    const auto item = m_lastScanned.constFind(pid);
    return item != m_lastScanned.cend() ? &*item : nullptr;
}

} // namespace pomarel
