#pragma once

#include "Model/PidTable.h"
#include "Model/ProcessEntry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>

namespace pomarel {

namespace ProcFs {
struct ScanItem;
}

// A snapshot of every process at one instant: one entry per process, the
// direct children of every parent, and the Codex app-server daemons that
// agents share. An immutable value once built; safe to pass between threads.
class ProcessTable {
public:
    QHash<qint32, ProcessEntry> entries;
    // Direct children of each parent that has any, in listing order.
    QHash<qint32, QList<qint32>> children;
    // Shared Codex app-servers; their entries carry ppid 1.
    QSet<qint32> sharedServers;
    // The parent of every entry (its `ppid`), kept apart from the large
    // entries: walks up the tree, for every listening process at every pass,
    // read a few bytes per process rather than a whole entry.
    PidTable parents;

    ProcessTable() = default;
    // Builds a table from entries: shared servers are re-parented to pid 1,
    // the first entry of a duplicated pid wins, and the children index is
    // built in list order.
    ProcessTable(const QList<ProcessEntry>& entries, const QSet<qint32>& sharedServers);

    // Reads every process from /proc now. Processes that vanish while being
    // read are left out.
    static ProcessTable snapshot();
    // The same for `roots` and their descendants only (what is above them is
    // not read): for following known process trees between snapshots.
    static ProcessTable ofTrees(const QList<qint32>& roots);

    // A process and its ancestors, nearest first, each by pid and start
    // second: the links a snapshot's ancestors() would give, read from the
    // process's own stat file and its parents' (one small read per link), so
    // that finding a sender's agent costs the same among 100 processes as
    // among 10,000.
    struct Chain {
        QList<ProcessKey> links;
        // The last link is a shared Codex app-server (a snapshot lists it
        // under pid 1, so the chain ends there).
        bool viaSharedServer = false;

        // The links' pids, nearest first.
        QList<qint32> pids() const;
    };
    // The chain of `pid`: empty when it is gone. It ends below pid 1, at a
    // parent that is gone or that started after its child (its pid was
    // reused), at a shared Codex app-server, and after the first link for
    // which `isLast` is true, if one is given.
    static Chain chainOf(qint32 pid, const std::function<bool(const ProcessKey&)>& isLast = {});

    // Appends a process as a scan read it to `list`, and its pid to `servers`
    // when it is a shared Codex app-server (its arguments are read for that).
    // A process that has ended and waits only for its parent to collect it is
    // left out: it is no longer anything to show, stop or count.
    static void addScanned(const ProcFs::ScanItem& item, QList<ProcessEntry>& list, QSet<qint32>& servers);

    // Whether `name` with `arguments` is a Codex app-server shared between
    // agents, started directly or through a launcher (`node …/codex
    // app-server --listen unix://`).
    static bool isSharedServer(const QString& name, const QStringList& arguments);
    // Whether a process of this name may be one (its arguments tell).
    static bool mayBeSharedServer(const QString& name);

    // Parent, grandparent, ... nearest first; never pid 0 or 1. A missing
    // link ends the walk (the missing parent itself is included).
    QList<qint32> ancestors(qint32 pid) const;
    // Every descendant breadth-first, each once, the pid itself excluded.
    QList<qint32> descendants(qint32 pid) const;

    // The entry of `pid`, or null.
    const ProcessEntry* entry(qint32 pid) const;
    // The parent pid of `pid`; 0 when `pid` is not in the table, so that a
    // walk up the tree ends there as it ends at the top.
    qint32 parentOf(qint32 pid) const { return parents.value(pid, 0); }

    // The parent of `pid` as the leftover check sees it: 1 when the parent is
    // the user's service manager (`systemd --user`, a subreaper that takes in
    // the orphans of that user's session as pid 1 takes in all others), else
    // its parent pid; 0 when `pid` is not in the table.
    qint32 orphanParent(qint32 pid) const;
};

} // namespace pomarel
