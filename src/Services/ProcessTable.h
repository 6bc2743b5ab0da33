#pragma once

#include "Model/ProcessEntry.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace pomarel {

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

    ProcessTable() = default;
    // Builds a table from entries: shared servers are re-parented to pid 1,
    // the first entry of a duplicated pid wins, and the children index is
    // built in list order.
    ProcessTable(const QList<ProcessEntry>& entries, const QSet<qint32>& sharedServers);

    // Reads every process from /proc now. Processes that vanish while being
    // read are left out.
    static ProcessTable snapshot();

    // Whether `name` with `arguments` is a Codex app-server shared between agents.
    static bool isSharedServer(const QString& name, const QStringList& arguments);

    // Parent, grandparent, ... nearest first; never pid 0 or 1. A missing
    // link ends the walk (the missing parent itself is included).
    QList<qint32> ancestors(qint32 pid) const;
    // Every descendant breadth-first, each once, the pid itself excluded.
    QList<qint32> descendants(qint32 pid) const;

    // The entry of `pid`, or null.
    const ProcessEntry* entry(qint32 pid) const;
};

} // namespace pomarel
