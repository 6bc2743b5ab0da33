// One pass: the port listing, the process snapshot read off the main thread,
// the port rows, task titles and containers.
#include "Model/PidTable.h"
#include "Platform/BackgroundTask.h"
#include "Platform/Clock.h"
#include "Platform/ProcFs.h"
#include "Platform/ProcMemory.h"
#include "Platform/ToolPaths.h"
#include "Services/Agents/AgentRowBuilder.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Agents/OrcaTerminalTitles.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Monitor/PortMonitorSupport.h"
#include "Services/Processes/ProcessDetailsReader.h"
#include "Services/Processes/ProcessRunner.h"
#include "Services/Ports/RowBuilder.h"

#include <QFile>
#include <QPromise>
#include <QThreadPool>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pomarel {

namespace {

using namespace std::chrono_literals;

// Task titles are fetched at most this often, and their tool gets this long.
constexpr std::chrono::nanoseconds titleFetchInterval = 10s;
constexpr std::chrono::milliseconds titleToolTimeout = 3s;
// Containers are listed at most this often while the panel is shown / hidden.
constexpr std::chrono::nanoseconds dockerVisibleInterval = 5s;
constexpr std::chrono::nanoseconds dockerHiddenInterval = 60s;
// Between its full reads the process table reads only the processes that
// changed and those shown or judged (port owners, agents and their trees).
// What a whole read catches besides is a long-running process that starts
// another program in place of itself or leaves its session. Neither changes
// which processes are agents (a process keeps the kind it was given when
// first seen) nor the port owners, read at every pass. So the table is read
// whole only this often while the panel is shown, every dozen passes or so:
// a whole read costs as much as some nine passes between, and was half of
// what a shown panel cost when it came every six. While the panel is hidden,
// it is read whole at every twentieth pass: the change shows nowhere then,
// and once the panel shows, its next pass reads the table whole unless that
// was done in the last 29.5 s.
constexpr std::chrono::nanoseconds fullTableReadVisible = 29500ms;
constexpr std::chrono::nanoseconds fullTableReadHidden = 299500ms;
// An event from a process no agent owns refreshes the agents at most this often.

QThreadPool& backgroundPool()
{
    // Passes, listings and tool runs of the monitor: a few threads at low
    // priority, so they never compete with the interface.
    return *sharedPool("monitor.passes", 4, QThread::LowPriority);
}

quint64 uptimeNs()
{
    return ProcessInspector::monotonicNs();
}

// Whether a listening process is a Docker host. The kernel keeps a process
// name to its first 15 characters, so a longer host name is matched by that
// part of it.
bool isDockerHost(const QString& command)
{
    constexpr qsizetype kernelNameLength = 15;
    const QSet<QString>& hosts = DockerScanner::hostProcessNames();
    if (hosts.contains(command))
        return true;
    return command.size() == kernelNameLength
        && std::any_of(
            hosts.cbegin(), hosts.cend(), [&command](const QString& host) { return host.startsWith(command); });
}

// The running Docker engine's process, or null.
const ProcessEntry* dockerEngine(const ProcessTable& table)
{
    const QSet<QString>& names = DockerScanner::engineProcessNames();
    for (const ProcessEntry& entry : table.entries) {
        if (names.contains(entry.name))
            return &entry;
    }
    return nullptr;
}

bool pathExists(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

// ---- One pass ---------------------------------------------------------------

void PortMonitor::refreshOnce(bool includePorts, std::function<void()> done)
{
    if (!includePorts) {
        agentsOnlyPass(std::move(done));
        return;
    }
    whenFinished(m_environment.scanPorts(), this, [this, done = std::move(done)](PortScanner::Result result) mutable {
        if (const auto* error = std::get_if<PortScannerError>(&result)) {
            // The port rows stay as they were; the agents are still followed,
            // and so are usage, budgets and the shared plan, which depend on
            // the agents, not on the ports: a broken or hanging lsof freezes
            // none of them. The last full pass does not advance, so the next
            // tick tries again.
            setLastError(error->description());
            qCInfo(lcMonitor).noquote() << "process listing failed:" << error->description();
            collectThen({}, [this, done = std::move(done)](Snapshot snapshot) {
                runUsageSchedule();
                updateAgents(snapshot);
                done();
            });
            return;
        }
        LsofScan scan = std::get<LsofScan>(std::move(result));
        QSet<qint32> portPids;
        for (const ListeningSocket& socket : std::as_const(scan.listening))
            portPids.insert(socket.pid);
        collectThen(portPids, [this, scan, done = std::move(done)](Snapshot snapshot) mutable {
            finishFullPass(scan, std::move(snapshot), std::move(done));
        });
    });
}

void PortMonitor::agentsOnlyPass(std::function<void()> done, std::optional<QList<qint32>> followed)
{
    collectThen(
        {},
        [this, done = std::move(done)](Snapshot snapshot) {
            updateAgents(snapshot);
            done();
        },
        std::move(followed));
}

void PortMonitor::runUsageSchedule()
{
    refreshUsageIfDue();
    if (isPanelVisible())
        onVisibleRefresh();
}

void PortMonitor::collectThen(
    const QSet<qint32>& portPids, std::function<void(Snapshot)> then, std::optional<QList<qint32>> followed)
{
    QSet<qint32> agentPids;
    for (const AgentRow& row : std::as_const(m_agents))
        agentPids.insert(row.pid);
    const std::chrono::nanoseconds fullReadAge = isPanelVisible() ? fullTableReadVisible : fullTableReadHidden;
    // A pass that follows some trees only reads no other process: those asked
    // for wait for the next pass that reads the table.
    const QSet<qint32> afresh = followed ? QSet<qint32>() : std::exchange(m_readAfresh, {});
    // What the pass keeps of the thousands of processes it knows goes to it
    // and comes back with its result (passes never overlap): a copy left
    // behind here would make the pass copy every entry the moment it changed
    // one, and this thread free the old ones. The session readers stay, as
    // events read their folder meanwhile; they know a few files.
    whenFinished(runInBackground(
                     [portPids, uid = m_currentUID, cache = std::exchange(m_detectorCache, {}),
                         branches = std::exchange(m_branchCache, {}), orca = m_orcaReader,
                         claude = m_claudeReader, custom = m_settings.customAgentCommands(),
                         followed = std::move(followed), reader = std::exchange(m_tableReader, {}), agentPids,
                         fullReadAge, afresh, last = m_lastAgentPass]() mutable {
                         return collect(portPids, uid, std::move(cache), std::move(branches), orca,
                             claude, custom, followed, std::move(reader), agentPids, fullReadAge, afresh, &last);
                     },
                     &backgroundPool()),
        this, [this, then = std::move(then)](Snapshot snapshot) mutable {
            m_detectorCache = std::move(snapshot.cache);
            m_tableReader = std::move(snapshot.tableReader);
            m_branchCache = std::move(snapshot.branches);
            m_orcaReader = snapshot.orcaReader;
            m_claudeReader = snapshot.claudeReader;
            then(std::move(snapshot));
        });
}

void PortMonitor::finishFullPass(const LsofScan& scan, Snapshot snapshot, std::function<void()> done)
{
    auto shared = std::make_shared<Snapshot>(std::move(snapshot));
    refreshTaskTitlesIfDue(false, [this, scan, shared, done = std::move(done)]() mutable {
        runUsageSchedule();
        updateAgents(*shared);
        // A root engine's forwarding sockets are invisible to this user's
        // lsof: its running process counts as a listening host.
        const bool hostPresent = std::any_of(scan.listening.cbegin(), scan.listening.cend(),
                                     [](const ListeningSocket& socket) { return isDockerHost(socket.command); })
            || dockerEngine(shared->table);
        refreshContainersIfDue(hostPresent, false, [this, scan, shared, done = std::move(done)] {
            publishPorts(scan, *shared);
            done();
        });
    });
}

void PortMonitor::publishPorts(const LsofScan& scan, const Snapshot& snapshot)
{
    QSet<qint32> portPids;
    for (const ListeningSocket& socket : scan.listening)
        portPids.insert(socket.pid);

    QHash<qint32, double> cpu;
    for (auto it = snapshot.portDetails.cbegin(); it != snapshot.portDetails.cend(); ++it) {
        if (!it->cpuTimeNs)
            continue;
        if (const std::optional<double> percent = m_sampler.sample(it.key(), *it->cpuTimeNs, it->sampledAtNs))
            cpu.insert(it.key(), *percent);
    }
    m_sampler.prune(portPids);

    const QHash<qint32, QString> owners = AgentRowBuilder::owners(portPids, snapshot.table, m_agents);
    QHash<qint32, ProcessEntry> processes;
    QHash<qint32, qint32> parentPid;
    for (const qint32 pid : std::as_const(portPids)) {
        if (const ProcessEntry* entry = snapshot.table.entry(pid)) {
            processes.insert(pid, *entry);
            parentPid.insert(pid, snapshot.table.orphanParent(pid));
        }
    }
    QList<PortRow> rows = RowBuilder::rows(scan.listening, snapshot.portDetails, cpu, m_currentUID, m_home, owners,
        scan.established, processes, m_containers);
    if (const ProcessEntry* engine = dockerEngine(snapshot.table)) {
        if (std::optional<PortRow> row = RowBuilder::engineRow(rows, m_containers, *engine)) {
            rows.append(std::move(*row));
            std::stable_sort(rows.begin(), rows.end(), RowBuilder::sortsBefore);
        }
    }
    const quint64 nowSec = quint64(std::max<qint64>(0, m_environment.now().toSecsSinceEpoch()));
    rows = m_flagger.apply(rows, parentPid, nowSec, m_settings.idleHours(),
        [&snapshot](const QString& folder) { return !snapshot.missingFolders.contains(folder); });

    setRows(rows);
    // A stop state lives as long as its process holds a port.
    QSet<ProcessKey> listed;
    for (const PortRow& row : std::as_const(rows))
        listed.insert(ProcessKey {row.pid, row.startSec.value_or(0)});
    QHash<ProcessKey, KillState> kept;
    for (auto it = m_killStates.cbegin(); it != m_killStates.cend(); ++it) {
        if (listed.contains(it.key()))
            kept.insert(it.key(), *it);
    }
    if (kept != m_killStates) {
        m_killStates = kept;
        Q_EMIT killStatesChanged();
    }
    setLastError(std::nullopt);
    setLastUpdated(m_environment.now());
    m_lastFullRefresh = m_environment.monotonicNow();
}

PortMonitor::Snapshot PortMonitor::collect(const QSet<qint32>& portPids, quint32 currentUID, AgentDetector::Cache cache,
    GitBranch::Cache branches, OrcaStatusReader orcaReader, ClaudeSessionReader claudeReader,
    const QStringList& customAgents, const std::optional<QList<qint32>>& followed, ProcessTableReader tableReader,
    const QSet<qint32>& agentPids, std::chrono::nanoseconds fullReadAge, const QSet<qint32>& afresh,
    const AgentPass* last)
{
    Snapshot snapshot;
    snapshot.orcaStates = orcaReader.states();
    snapshot.claudeSessions = claudeReader.sessions();
    QSet<QString> seen;
    if (followed) {
        snapshot.table = ProcessTable::ofTrees(*followed);
        AgentDetector::Cache scratch = cache;
        snapshot.agents = AgentDetector::agents(
            snapshot.table, currentUID, scratch, AgentDetector::Readers::live(), customAgents);
    } else {
        snapshot.table = tableReader.read(
            agentPids + portPids, std::chrono::nanoseconds(Clock::systemElapsedNs()), fullReadAge, afresh);
        snapshot.read = tableReader.readNumber();
        // Other custom commands decide every process again.
        const bool sameCommands = cache.custom == customAgents;
        snapshot.agents
            = AgentDetector::agents(snapshot.table, currentUID, cache, AgentDetector::Readers::live(), customAgents);
        if (sameCommands && last && last->read != 0 && last->read + 1 == snapshot.read)
            snapshot.changedAgents.emplace();
    }
    // The last pass's agents by pid, which this pass's are compared with.
    PidTable lastAgents;
    if (snapshot.changedAgents) {
        lastAgents.reserve(last->agents.size());
        for (qsizetype i = 0; i < last->agents.size(); ++i)
            lastAgents.insert(last->agents.at(i).pid, qint32(i));
    }

    // The stat files the table reader read in this pass (the agents' and the
    // port owners' trees are among them) are not read a second time.
    auto readStat = [&](qint32 pid) -> std::optional<ProcFs::Stat> {
        if (const ProcFs::Stat* read = followed ? nullptr : tableReader.lastStat(pid))
            return *read;
        return ProcFs::readStat(pid);
    };
    const quint64 ticksPerSecond = std::max<quint64>(1, ProcFs::clockTicksPerSecond());
    for (const AgentProcess& agent : std::as_const(snapshot.agents)) {
        const QList<qint32> descendants = snapshot.table.descendants(agent.pid);
        AgentTreeUsage usage;
        for (const qint32 pid : descendants) {
            const ProcessEntry* entry = snapshot.table.entry(pid);
            if (entry && !agent.program.contains(pid))
                usage.children.append(entry->key());
        }
        usage.childCount = int(usage.children.size());
        usage.cwd = ProcessInspector::currentFolder(agent.pid);
        if (usage.cwd) {
            usage.repository = branches.lookup(*usage.cwd, Clock::systemElapsedNs());
            usage.gitBranch = usage.repository ? usage.repository->branch : std::nullopt;
            seen.insert(*usage.cwd);
        }
        QList<qint32> tree {agent.pid};
        tree += descendants;
        for (const qint32 pid : std::as_const(tree)) {
            const std::optional<ProcFs::Stat> stat = readStat(pid);
            if (!stat)
                continue;
            // Ticks to nanoseconds without overflowing for long-lived trees.
            const quint64 ticks = stat->utimeTicks + stat->stimeTicks;
            usage.cpuTimeNs += ticks / ticksPerSecond * 1'000'000'000ULL
                + ticks % ticksPerSecond * 1'000'000'000ULL / ticksPerSecond;
            usage.memoryBytes += ProcMemory::residentBytes(pid).value_or(0);
        }
        usage.sampledAtNs = uptimeNs();
        // Whether the agent's process and folder are those of the last pass:
        // the table reader tells whether the process is the same instance
        // with the same entry; what the detector made of it (its texts kept
        // from the process's first sight, so compared by their storage
        // mostly) and its folder, read anew, are compared here.
        if (snapshot.changedAgents) {
            const qint32 lastAgent = lastAgents.value(agent.pid, -1);
            const auto before = last->usage.constFind(agent.pid);
            if (lastAgent < 0
                || !AgentRowBuilder::sameProcessAndFolder(tableReader.lastChanged().contains(agent.pid),
                    last->agents.at(lastAgent), before == last->usage.cend() ? nullptr : &*before, agent, usage))
                snapshot.changedAgents->insert(agent.pid);
        }
        snapshot.usage.insert(agent.pid, usage);
    }

    for (const qint32 pid : portPids) {
        ProcessDetails details = ProcessInspector::details(pid, followed ? nullptr : tableReader.lastScanned(pid));
        if (details.cwd) {
            details.repository = branches.lookup(*details.cwd, Clock::systemElapsedNs());
            details.gitBranch = details.repository ? details.repository->branch : std::nullopt;
            seen.insert(*details.cwd);
            if (!pathExists(*details.cwd))
                snapshot.missingFolders.insert(*details.cwd);
        } else {
            details.repository.reset();
            details.gitBranch.reset();
        }
        snapshot.portDetails.insert(pid, std::move(details));
    }
    if (!portPids.isEmpty())
        branches.prune(seen);

    snapshot.cache = std::move(cache);
    snapshot.tableReader = std::move(tableReader);
    snapshot.branches = std::move(branches);
    snapshot.orcaReader = std::move(orcaReader);
    snapshot.claudeReader = std::move(claudeReader);
    return snapshot;
}
// ---- Task titles ------------------------------------------------------------------------

void PortMonitor::refreshTaskTitlesIfDue(bool watched, std::function<void()> done)
{
    const bool anyOrca = std::any_of(m_agents.cbegin(), m_agents.cend(),
        [](const AgentRow& row) { return row.terminal() && row.terminal()->is<TerminalLocator::Orca>(); });
    const std::chrono::nanoseconds now = m_environment.monotonicNow();
    if ((!watched && !isPanelVisible()) || !anyOrca
        || (m_lastTitleFetch && now - *m_lastTitleFetch < titleFetchInterval)) {
        done();
        return;
    }
    m_lastTitleFetch = now;
    // Looking for the tool touches the file system, so it runs with the tool.
    const QFuture<std::optional<QHash<QString, QString>>> fetched = runInBackground(
        []() -> std::optional<QHash<QString, QString>> {
            const std::optional<QString> tool = ToolPaths::find(Tool::Orca);
            if (!tool)
                return std::nullopt;
            const std::optional<ProcessRunner::Output> output = ProcessRunner::run(*tool,
                {QStringLiteral("terminal"), QStringLiteral("list"), QStringLiteral("--json")}, titleToolTimeout);
            if (!output || output->status != 0)
                return std::nullopt;
            return OrcaTerminalTitles::parse(output->output);
        },
        &backgroundPool());
    whenFinished(fetched, this, [this, done = std::move(done)](std::optional<QHash<QString, QString>> titles) {
        if (titles)
            setTaskTitles(*titles);
        done();
    });
}

QFuture<void> PortMonitor::refreshTaskTitlesForPhone()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    refreshTaskTitlesIfDue(true, [this, promise] {
        QList<AgentRow> rows = m_agents;
        for (AgentRow& row : rows) {
            const auto* orca = row.terminal() ? row.terminal()->get<TerminalLocator::Orca>() : nullptr;
            if (!orca)
                continue;
            const auto title = m_taskTitles.constFind(orca->handle);
            row.taskTitle = title == m_taskTitles.cend() ? std::nullopt : std::optional<QString>(*title);
        }
        setAgents(rows);
        promise->finish();
    });
    return future;
}

// ---- Containers ------------------------------------------------------------------------------

void PortMonitor::refreshContainersIfDue(bool hostPresent, bool force, std::function<void()> done)
{
    if (!hostPresent) {
        setContainers({});
        done();
        return;
    }
    const std::chrono::nanoseconds now = m_environment.monotonicNow();
    const std::chrono::nanoseconds interval = isPanelVisible() ? dockerVisibleInterval : dockerHiddenInterval;
    if (!force && m_lastDockerScan && now - *m_lastDockerScan < interval) {
        done();
        return;
    }
    m_lastDockerScan = now;
    whenFinished(runInBackground(m_environment.listContainers, &backgroundPool()), this,
        [this, done = std::move(done)](std::optional<QList<Container>> listed) {
            if (listed) {
                setContainers(*listed);
                QSet<QString> ids;
                for (const Container& container : std::as_const(*listed))
                    ids.insert(container.id);
                QHash<QString, KillState> kept;
                for (auto it = m_containerStates.cbegin(); it != m_containerStates.cend(); ++it) {
                    if (ids.contains(it.key()))
                        kept.insert(it.key(), *it);
                }
                if (kept != m_containerStates) {
                    m_containerStates = kept;
                    Q_EMIT containerStatesChanged();
                }
            }
            done();
        });
}
} // namespace pomarel
