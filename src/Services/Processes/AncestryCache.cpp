#include "Services/Processes/AncestryCache.h"

#include "Platform/ProcFs.h"
#include "Platform/ProcessHandle.h"
#include "Services/Processes/ProcessInspector.h"

#include <algorithm>

namespace pomarel {

struct AncestryCache::Link {
    ProcessHandle handle;
    bool sharedServer = false;

    ProcessKey key() const { return {handle.pid(), handle.startSec()}; }
};

AncestryCache::AncestryCache() = default;
AncestryCache::~AncestryCache() = default;

qsizetype AncestryCache::size() const
{
    std::lock_guard lock(m_lock);
    return m_links.size();
}

AncestryCache::LinkPtr AncestryCache::lookUp(qint32 pid) const
{
    std::lock_guard lock(m_lock);
    return m_links.value(pid);
}

AncestryCache::LinkPtr AncestryCache::kept(qint32 pid)
{
    const LinkPtr link = lookUp(pid);
    // A running process keeps its pid, so a kept link whose process has not
    // ended still describes the process that has that pid now.
    if (link && link->handle.hasExited())
        return {};
    return link;
}

AncestryCache::LinkPtr AncestryCache::read(qint32 pid)
{
    std::optional<ProcessHandle> handle = ProcessHandle::open(pid);
    if (!handle)
        return {};
    bool sharedServer = false;
    if (const QString name = QString::fromUtf8(handle->stat().comm); ProcessTable::mayBeSharedServer(name)) {
        const auto args = ProcessInspector::processArguments(pid, {});
        sharedServer = args && ProcessTable::isSharedServer(name, args->arguments);
    }
    auto link = std::make_shared<const Link>(Link {std::move(*handle), sharedServer});
    std::lock_guard lock(m_lock);
    if (m_links.size() >= limit && !m_links.contains(pid)) {
        // Short-lived senders come and go; the ended ones make room.
        m_links.removeIf([](const auto& each) { return each.value()->handle.hasExited(); });
        if (m_links.size() >= limit)
            m_links.clear();
    }
    m_links.insert(pid, link);
    return link;
}

ProcessTable::Chain AncestryCache::chainOf(qint32 pid, const std::function<bool(const ProcessKey&)>& isLast)
{
    return walk(pid, isLast, true).value_or(ProcessTable::Chain());
}

std::optional<ProcessTable::Chain> AncestryCache::keptChainOf(
    qint32 pid, const std::function<bool(const ProcessKey&)>& isLast)
{
    return walk(pid, isLast, false);
}

std::optional<ProcessTable::Chain> AncestryCache::walk(
    qint32 pid, const std::function<bool(const ProcessKey&)>& isLast, bool mayRead)
{
    ProcessTable::Chain chain;
    if (pid <= 0)
        return chain;
    // Without reads, whether the kept processes still run is asked once for
    // the whole chain at its end rather than link by link: a chain that met
    // one that ended is not given.
    std::vector<LinkPtr> met;
    const auto keptLink = [&](qint32 each) -> LinkPtr {
        if (mayRead)
            return kept(each);
        LinkPtr link = lookUp(each);
        if (link)
            met.push_back(link);
        return link;
    };
    LinkPtr current = keptLink(pid);
    bool fresh = false;
    if (!current) {
        if (!mayRead)
            return std::nullopt;
        current = read(pid);
        fresh = true;
    }
    while (current) {
        const ProcessKey key = current->key();
        chain.links.append(key);
        if (current->sharedServer) {
            chain.viaSharedServer = true;
            break;
        }
        if (isLast && isLast(key))
            break;
        qint32 parent = current->handle.stat().ppid;
        LinkPtr up = parent > 1 ? keptLink(parent) : LinkPtr {};
        // A process whose parent is the first process keeps it: nothing to read again.
        if (!up && !mayRead && parent > 1)
            return std::nullopt;
        if (!up && !fresh && mayRead) {
            // The kept parent has ended (or was never met): this process may
            // have been given to a new parent since it was read.
            if (LinkPtr again = read(current->handle.pid());
                again && again->handle.startTicks() == current->handle.startTicks()) {
                current = again;
                parent = current->handle.stat().ppid;
                up = parent > 1 ? kept(parent) : LinkPtr {};
            }
        }
        if (parent <= 1 || std::any_of(chain.links.cbegin(), chain.links.cend(), [parent](const ProcessKey& each) {
                return each.pid == parent;
            }))
            break;
        fresh = !up;
        if (!up)
            up = read(parent);  // only with mayRead: a missing kept parent ended the walk above
        // A parent never starts after its child: a later start is a new
        // process that took the pid of the parent that has gone.
        if (up && up->handle.startTicks() > current->handle.startTicks())
            break;
        current = std::move(up);
    }
    if (!mayRead) {
        std::vector<const ProcessHandle*> handles;
        handles.reserve(met.size());
        for (const LinkPtr& link : met)
            handles.push_back(&link->handle);
        if (ProcessHandle::anyExited(handles))
            return std::nullopt;
    }
    return chain;
}

} // namespace pomarel
