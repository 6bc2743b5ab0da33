/*
 * Turns process records read from /proc into an indexed table and answers questions about ancestry
 * from it. Whole scans and scans of chosen trees take the same path: addScanned drops zombies and
 * collects the pids of shared servers, then the constructor moves those servers under pid 1 and
 * builds the indexes the walks use. chainOf needs no table: it climbs from one process by reading
 * one stat file per link, and stops at a shared server by the same test.
 */
#include "Services/Processes/ProcessTable.h"

#include "Platform/ProcFs.h"
#include "Services/Processes/ProcessInspector.h"

#include <QStringList>

namespace pomarel {

ProcessTable::ProcessTable(const QList<ProcessEntry>& list, const QSet<qint32>& servers)
    : sharedServers(servers)
{
    entries.reserve(list.size());
    parents.reserve(list.size());
    for (const ProcessEntry& original : list) {
        // Skipped before any index is touched, so a repeated pid cannot appear twice among its
        // parent's children.
        if (entries.contains(original.pid))
            continue;
        ProcessEntry e = original;
        // Has to come before the inserts so that all three indexes agree: a server 500 started by
        // 400 is filed under 1, and 400 does not list it.
        if (servers.contains(e.pid))
            e.ppid = 1;
        parents.insert(e.pid, e.ppid);
        entries.insert(e.pid, e);
        if (e.pid != e.ppid)
            children[e.ppid].append(e.pid);
    }
}

void ProcessTable::addScanned(const ProcFs::ScanItem& item, QList<ProcessEntry>& list, QSet<qint32>& servers)
{
    // Nothing is appended for a zombie: ProcessTableReader::update tells an ended process by its
    // list staying empty.
    if (item.stat.isZombie())
        return;
    list.append(ProcessInspector::entry(item.stat, item.uid));
    const ProcessEntry& e = list.constLast();
    // The name is tested first because the arguments cost a further read per process. When they
    // cannot be read, the process stays in the list as an ordinary one.
    if (mayBeSharedServer(e.name)) {
        const auto args = ProcessInspector::processArguments(e.pid, {});
        if (args && isSharedServer(e.name, args->arguments))
            servers.insert(e.pid);
    }
}

namespace {

ProcessTable fromScan(const std::vector<ProcFs::ScanItem>& items)
{
    QList<ProcessEntry> list;
    list.reserve(qsizetype(items.size()));
    QSet<qint32> servers;
    for (const ProcFs::ScanItem& item : items)
        ProcessTable::addScanned(item, list, servers);
    return ProcessTable(list, servers);
}

} // namespace

ProcessTable ProcessTable::snapshot()
{
    return fromScan(ProcFs::scan());
}

ProcessTable ProcessTable::ofTrees(const QList<qint32>& roots)
{
    return fromScan(ProcFs::scanTrees(std::vector<qint32>(roots.cbegin(), roots.cend())));
}

QList<qint32> ProcessTable::Chain::pids() const
{
    QList<qint32> pids;
    pids.reserve(links.size());
    for (const ProcessKey& link : links)
        pids.append(link.pid);
    return pids;
}

ProcessTable::Chain ProcessTable::chainOf(qint32 pid, const std::function<bool(const ProcessKey&)>& isLast)
{
    Chain chain;
    std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
    while (stat) {
        const ProcessKey link {stat->pid, ProcFs::startSecFromTicks(stat->startTicks)};
        chain.links.append(link);
        // Tested after the link is appended, so the server itself is the last link, and before
        // `isLast`, so viaSharedServer is set even where `isLast` would have ended the chain too.
        if (const QString name = QString::fromUtf8(stat->comm); mayBeSharedServer(name)) {
            const auto args = ProcessInspector::processArguments(stat->pid, {});
            if (args && isSharedServer(name, args->arguments)) {
                chain.viaSharedServer = true;
                break;
            }
        }
        if (isLast && isLast(link))
            break;
        const qint32 parent = stat->ppid;
        // The files are read one after another while processes come and go, so a reused pid could
        // lead back into the chain; a pid already in it ends the climb.
        if (parent <= 1 || std::any_of(chain.links.cbegin(), chain.links.cend(),
                               [parent](const ProcessKey& each) { return each.pid == parent; }))
            break;
        // Start times are compared in ticks, finer than the seconds kept in the links. An equal
        // tick passes, as a child can start within its parent's tick. A failed read leaves `up`
        // empty, which ends the loop with the links found so far.
        std::optional<ProcFs::Stat> up = ProcFs::readStat(parent);
        // A parent never starts after its child: a later start is a new
        // process that took the pid of the parent that has gone.
        if (up && up->startTicks > stat->startTicks)
            break;
        stat = std::move(up);
    }
    return chain;
}

bool ProcessTable::mayBeSharedServer(const QString& name)
{
    return name == QLatin1String("codex") || name == QLatin1String("node") || name == QLatin1String("bun")
        || name == QLatin1String("deno");
}

bool ProcessTable::isSharedServer(const QString& name, const QStringList& arguments)
{
    // npm's launcher runs the program through node, as a script named after
    // it: its own arguments follow the script's path. Whatever starts it,
    // the server is one and the same.
    qsizetype first = 1;
    if (name != QLatin1String("codex")) {
        if (!mayBeSharedServer(name) || arguments.size() < 2)
            return false;
        // For `node /opt/bin/codex.js app-server`, the last path part is "codex.js", the suffix is
        // cut to leave "codex", and the subcommand is then looked for at index 2 instead of 1.
        QString script = arguments.at(1).section(QLatin1Char('/'), -1);
        for (const char* suffix : {".js", ".mjs", ".cjs"}) {
            if (script.endsWith(QLatin1String(suffix)))
                script.chop(qsizetype(qstrlen(suffix)));
        }
        if (script != QLatin1String("codex"))
            return false;
        first = 2;
    }
    if (arguments.size() <= first || arguments.at(first) != QLatin1String("app-server"))
        return false;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--managed-daemon") || argument.startsWith(QLatin1String("unix://"))
            || argument.startsWith(QLatin1String("--listen=unix://")))
            return true;
    }
    return false;
}

QList<qint32> ProcessTable::ancestors(qint32 pid) const
{
    QList<qint32> result;
    if (!parents.contains(pid))
        return result;
    // Starting with `pid` itself ends a loop in the data: with 10 under 20 and 20 under 10, the
    // ancestors of 10 are just 20.
    QSet<qint32> visited {pid};
    // A missing parent is listed and ends the walk, as the top does.
    for (qint32 p = parentOf(pid); p > 1 && !visited.contains(p); p = parentOf(p)) {
        visited.insert(p);
        result.append(p);
    }
    return result;
}

QList<qint32> ProcessTable::descendants(qint32 pid) const
{
    QList<qint32> result;
    QSet<qint32> visited {pid};
    QList<qint32> queue = children.value(pid);
    // Walked by index because the loop appends to the queue, which may move its storage. With 2
    // and 3 under 1, and 4 under 2, the result for 1 is 2, 3, 4.
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const qint32 d = queue.at(i);
        if (visited.contains(d))
            continue;
        visited.insert(d);
        result.append(d);
        const auto kids = children.constFind(d);
        if (kids != children.constEnd())
            queue.append(*kids);
    }
    return result;
}

const ProcessEntry* ProcessTable::entry(qint32 pid) const
{
    const auto it = entries.constFind(pid);
    // Points into the hash, so it holds only until `entries` is changed.
    return it == entries.constEnd() ? nullptr : &*it;
}

qint32 ProcessTable::orphanParent(qint32 pid) const
{
    const ProcessEntry* child = entry(pid);
    if (!child)
        return 0;
    // A parent outside the table gives null here, and the plain parent pid is then returned. The
    // owner must match too: a systemd run by another user is an ordinary parent.
    const ProcessEntry* parent = entry(child->ppid);
    const bool serviceManager = parent && parent->pid != 1 && parent->uid == child->uid
        && parent->name == QLatin1String("systemd");
    return serviceManager ? 1 : child->ppid;
}

} // namespace pomarel
