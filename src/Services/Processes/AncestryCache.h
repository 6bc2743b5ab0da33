#pragma once

#include "Services/Processes/ProcessTable.h"

#include <QHash>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pomarel {

class ProcessHandle;

// ProcessTable::chainOf with a memory: each process met on a walk is kept by
// a handle that pins its instance, with what the walk needs of it (parent,
// start, whether it is a shared Codex app-server), for as long as it runs.
// The next walk through a process still running reads nothing about it; only
// a process not seen before, or one whose kept parent has ended (so that it
// may have been handed to a new parent), is read again. Events from one agent
// thus cost one small read each (of the short-lived sender) instead of one
// per link. Safe to use from several threads at once.
class AncestryCache {
public:
    AncestryCache();
    ~AncestryCache();
    AncestryCache(const AncestryCache&) = delete;
    AncestryCache& operator=(const AncestryCache&) = delete;

    // The same chain ProcessTable::chainOf gives for `pid` and `isLast`.
    ProcessTable::Chain chainOf(qint32 pid, const std::function<bool(const ProcessKey&)>& isLast = {});
    // The same chain when every process on it is kept and still runs, so that
    // nothing about any of them is read (each costs one look at whether it
    // has ended); nothing when one would have to be read.
    std::optional<ProcessTable::Chain> keptChainOf(
        qint32 pid, const std::function<bool(const ProcessKey&)>& isLast = {});

    // Processes kept now (some may have ended since they were last met).
    qsizetype size() const;

    // At most this many processes are kept; past it, the ended ones go.
    static constexpr qsizetype limit = 256;

private:
    struct Link;
    using LinkPtr = std::shared_ptr<const Link>;

    // The kept link of `pid`, whether or not that process still runs.
    LinkPtr lookUp(qint32 pid) const;
    // The kept link of `pid` while that process runs, else nothing.
    LinkPtr kept(qint32 pid);
    // Reads `pid` afresh and keeps it; nothing when it is gone.
    LinkPtr read(qint32 pid);
    // The walk of both: without `mayRead`, nothing as soon as a read is due.
    std::optional<ProcessTable::Chain> walk(
        qint32 pid, const std::function<bool(const ProcessKey&)>& isLast, bool mayRead);

    mutable std::mutex m_lock;
    QHash<qint32, LinkPtr> m_links;
};

} // namespace pomarel
