#pragma once

#include "Platform/ProcFs.h"
#include "Services/Processes/ProcessTable.h"

#include <QHash>
#include <QSet>
#include <chrono>
#include <optional>
#include <vector>

namespace pomarel {

// Reads the process table pass after pass, opening only the files of the
// processes that may have changed since the last pass. Every pass lists /proc
// (one cheap read of the folder) and reads the stat file of:
// - a process not seen before, or whose /proc folder is not the one seen
//   before (a new process that took the pid of one that ended), and once
//   more at the next pass, so that a program it starts in place of itself
//   right after it was made is seen;
// - a process whose parent ended or was replaced since, as the kernel has
//   given it a new parent;
// - the watched processes and their descendants, whose figures are shown
//   or judged (agents, port owners);
// - the processes the caller asks to see afresh (a process that sent an
//   event as no listed agent, which may have started an agent's program in
//   place of its own since it was last read).
// Everything else keeps its entry from the last pass. What only a process's
// own doing changes later in its life (a long-running process that starts
// another program in place of itself, leaves its session, ends without its
// parent collecting it) is caught by the full read, which runs when the last
// one is at least `fullReadAge` old. A plain value, used off the main thread
// by one pass at a time.
class ProcessTableReader {
public:
    // The table now: read whole when the last full read is `fullReadAge`
    // old or older (or there was none), otherwise as described above. `now`
    // is any monotonic clock, the same from pass to pass.
    ProcessTable read(const QSet<qint32>& watched, std::chrono::nanoseconds now, std::chrono::nanoseconds fullReadAge,
        const QSet<qint32>& afresh = {});

    // The table the last read returned.
    const ProcessTable& table() const { return m_table; }
    // The processes whose stat files the last read opened, and whether it
    // read everything.
    const QSet<qint32>& lastRead() const { return m_lastRead; }
    bool lastReadWasFull() const { return m_lastReadWasFull; }
    // The stat file of `pid` as the last read read it, so that the same pass
    // need not read it again for its figures; null when that read kept the
    // process's entry from an earlier one, or did not find it.
    const ProcFs::Stat* lastStat(qint32 pid) const;
    // The same with the process's owner.
    const ProcFs::ScanItem* lastScanned(qint32 pid) const;

    // Reads are numbered from 1; 0 before the first.
    quint64 readNumber() const { return m_reads; }
    // The processes whose entries the last read added, changed or dropped
    // (a process new since the read before, one whose pid a new process
    // took, one with other values, one that ended): every other process in
    // the table is the same instance, with the same entry, as read
    // `readNumber() - 1` left it. Everything is new to the first read.
    const QSet<qint32>& lastChanged() const { return m_changed; }

private:
    // A process as the last pass listed and read it. Ended processes that
    // wait for their parent are known too (not in the table).
    struct Known {
        qint32 pid = 0;
        quint64 inode = 0;
        quint64 startTicks = 0;
        // First seen in the last pass: read once more.
        bool fresh = false;
    };

    // The last pass's knowledge of `pid`, or null.
    const Known* known(qint32 pid) const;
    // Brings the kept table's entry of a process just read up to date (or
    // drops it, for a process that has ended), and its parent's children.
    void update(const ProcFs::ScanItem& item);
    void drop(qint32 pid);

    ProcFs::Lister m_lister;
    // Kept from pass to pass and changed only where a process changed, so
    // that a pass costs what changed, not the size of the machine.
    ProcessTable m_table;
    // By pid, as the last pass listed them.
    std::vector<Known> m_known;
    std::optional<std::chrono::nanoseconds> m_lastFullRead;
    QSet<qint32> m_lastRead;
    QHash<qint32, ProcFs::ScanItem> m_lastScanned;
    bool m_lastReadWasFull = false;
    quint64 m_reads = 0;
    QSet<qint32> m_changed;
    // Scratch space of a pass, kept for the next.
    std::vector<Known> m_nextKnown;
    std::vector<const Known*> m_before;
    QList<ProcessEntry> m_scratchEntries;
    QSet<qint32> m_scratchServers;
};

} // namespace pomarel
