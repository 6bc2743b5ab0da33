#include "Services/Agents/AgentRowBuilder.h"

#include "Model/PidTable.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace pomarel::AgentRowBuilder {

namespace {

using Phase = OrcaAgentState::Phase;
using SessionStatus = ClaudeSession::Status;

SessionRead sessionRead(const ClaudeSession* session)
{
    if (!session || !session->status)
        return SessionRead::unavailable();
    if (*session->status == SessionStatus::waiting)
        return SessionRead::waiting(session->waitingFor);
    return SessionRead::notWaiting();
}

// The last component of a path read as a file path ("app" for "/w/app/").
QStringView lastPathComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    if (slash == 0 && end == 1)
        return u"/";
    return QStringView(path).mid(slash + 1, end - slash - 1);
}

// The folder `cwd` below the repository `root`, without a leading "/"; none
// when `cwd` is the root itself or lies outside it.
std::optional<QStringView> subpathOf(const QString& cwd, const QString& root)
{
    if (cwd.size() > root.size() + 1 && cwd.startsWith(root) && cwd.at(root.size()) == u'/')
        return QStringView(cwd).mid(root.size() + 1);
    return std::nullopt;
}

std::optional<QDateTime> earliest(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// Where an agent's folder lies below its repository: the project named
// after the root and the folder below the root.
struct Place {
    QString root;
    QString project;
    std::optional<QString> subpath;
};

const Place& placeOf(QHash<QString, Place>& places, const QString& cwd, const QString& root)
{
    auto it = places.constFind(cwd);
    if (it == places.cend() || it->root != root) {
        const std::optional<QStringView> subpath = subpathOf(cwd, root);
        it = places.insert(cwd,
            Place {root, lastPathComponent(root).toString(),
                subpath ? std::optional(subpath->toString()) : std::nullopt});
    }
    return *it;
}

// The sample's folder, empty when it has none: read in place, as a copy
// would count references up and down for every agent at every pass.
const QString& folderOf(const AgentTreeUsage& sample)
{
    static const QString none;
    return sample.cwd ? *sample.cwd : none;
}

// What a row's lasting part is made from.
struct Evidence {
    const AgentProcess& agent;
    const AgentTreeUsage* sample;
    const QString* root; // the sample's repository root, when it has one
    // The places made this pass, by folder: made once per folder, and only
    // for a part that is made.
    QHash<QString, Place>* places;
    const OrcaAgentState* orca;
    const ClaudeSession* session;
    const std::optional<QString>& waitingFor;
};

// When the agent's program started, for a process that started another
// program in place of its first one (a shell that ran `exec claude`): as the
// process's threads date it, or, when they cannot (a program with none), as
// the agent's own session file says it began.
std::pair<bool, quint64> programStart(const Evidence& e)
{
    if (!e.agent.programReplaced || e.agent.programStartSec > 0 || !e.session || !e.session->startedAt)
        return {e.agent.programReplaced, e.agent.programStartSec};
    return {true, quint64(std::max<qint64>(0, e.session->startedAt->toSecsSinceEpoch()))};
}

AgentRowLasting lastingOf(const Evidence& e)
{
    AgentRowLasting made;
    made.startTicks = e.agent.startTicks;
    std::tie(made.programReplaced, made.programStartSec) = programStart(e);
    made.tty = e.agent.tty;
    made.host = e.agent.host;
    made.teamMember = e.agent.teamMember;
    made.terminal = e.agent.terminal;
    made.orcaPaneKey = e.agent.orcaPaneKey;
    made.program = e.agent.program;
    if (e.sample) {
        made.cwd = e.sample->cwd;
        made.gitBranch = e.sample->gitBranch;
    }
    if (e.root) {
        const Place& place = placeOf(*e.places, folderOf(*e.sample), *e.root);
        made.project = place.project;
        made.projectSubpath = place.subpath;
    }
    if (e.orca)
        made.orcaState = *e.orca;
    if (e.session)
        made.claudeSessionId = e.session->sessionId;
    made.sessionRead = sessionRead(e.session);
    made.waitingFor = e.waitingFor;
    return made;
}

// Whether `lastingOf(e)` would equal `made`, without making it: an agent's
// evidence arrives as new strings at every refresh, so the values decide.
// With `sameProcessAndFolder` the caller knows that the agent's process (as
// the detector made it) and its folder are those `made` was made from: then
// only what may have moved since is compared, the agent's Orca pane and its
// session, and for most agents (no pane, no session) nothing is, and the
// shared part is not even read.
bool madeFrom(const AgentRowLasting& made, const Evidence& e, bool sameProcessAndFolder)
{
    const AgentProcess& a = e.agent;
    const auto pane = [&] { return e.orca ? made.orcaState == *e.orca : !made.orcaState; };
    // The session, and the start it gives a program that replaced the first.
    const auto session = [&] {
        return (e.session ? made.claudeSessionId == e.session->sessionId : !made.claudeSessionId)
            && made.sessionRead == sessionRead(e.session) && made.waitingFor == e.waitingFor
            && std::pair(made.programReplaced, made.programStartSec) == programStart(e);
    };
    if (sameProcessAndFolder) {
        // An agent without a pane key had no pane state then either, and one
        // of another kind than Claude Code no session (see rows()).
        return (!a.orcaPaneKey || pane()) && (a.kind != AgentKind::claude || session());
    }
    const bool process = made.startTicks == a.startTicks && made.program == a.program && made.tty == a.tty
        && made.host == a.host && made.teamMember == a.teamMember && made.terminal == a.terminal
        && made.orcaPaneKey == a.orcaPaneKey;
    const bool folder = e.sample ? made.cwd == e.sample->cwd && made.gitBranch == e.sample->gitBranch
                                 : !made.cwd && !made.gitBranch;
    bool project = !made.project && !made.projectSubpath;
    if (e.root) {
        const std::optional<QStringView> subpath = subpathOf(folderOf(*e.sample), *e.root);
        project = made.project && *made.project == lastPathComponent(*e.root)
            && made.projectSubpath.has_value() == subpath.has_value()
            && (!subpath || *made.projectSubpath == *subpath);
    }
    return process && folder && project && pane() && session();
}

} // namespace

bool sameProcessAndFolder(bool processChanged, const AgentProcess& before, const AgentTreeUsage* sampleBefore,
    const AgentProcess& agent, const AgentTreeUsage& sample)
{
    return !processChanged && sampleBefore && before == agent && sampleBefore->cwd == sample.cwd
        && sampleBefore->repository == sample.repository && sampleBefore->gitBranch == sample.gitBranch;
}

Resolution resolve(bool paused, const OrcaAgentState* orca, const ClaudeSession* claude,
    std::optional<double> cpuPercent, const QDateTime& now)
{
    const std::optional<SessionStatus> session = claude ? claude->status : std::nullopt;
    const bool cpuBusy = cpuPercent && *cpuPercent >= busyCpuPercent;

    if (paused) {
        const AgentStatusSource source
            = session ? AgentStatusSource::claude : (orca ? AgentStatusSource::orca : AgentStatusSource::cpu);
        return {AgentStatus::paused, source, std::nullopt, std::nullopt};
    }

    if (session) {
        switch (*session) {
        case SessionStatus::busy:
        case SessionStatus::shell:
            if (orca && orca->awaitsUser())
                return {AgentStatus::waiting, AgentStatusSource::orca, orca->waitStart(), std::nullopt};
            return {AgentStatus::working, AgentStatusSource::claude, std::nullopt, std::nullopt};
        case SessionStatus::idle: {
            const bool turnFinished = claude->startedAt && claude->statusUpdatedAt
                && secondsBetween(*claude->startedAt, *claude->statusUpdatedAt) > minSessionTurnSec;
            // Orca saw the session end at or after the turn did: the agent is
            // not ready for a next prompt, it is done.
            const bool sessionEnded = orca && orca->phase == Phase::done && orca->sessionBoundary
                && claude->statusUpdatedAt && orca->lastEventAt >= *claude->statusUpdatedAt;
            if (turnFinished && !sessionEnded)
                return {AgentStatus::ready, AgentStatusSource::claude, claude->statusUpdatedAt, std::nullopt};
            return {AgentStatus::idle, AgentStatusSource::claude, std::nullopt, std::nullopt};
        }
        case SessionStatus::waiting:
            return {AgentStatus::waiting, AgentStatusSource::claude,
                earliest(claude->statusUpdatedAt, orca ? orca->waitStart() : std::nullopt), claude->waitingFor};
        }
    }

    if (!orca)
        return {cpuBusy ? AgentStatus::working : AgentStatus::idle, AgentStatusSource::cpu, std::nullopt, std::nullopt};
    if (orca->awaitsUser())
        return {AgentStatus::waiting, AgentStatusSource::orca, orca->waitStart(), std::nullopt};
    switch (orca->phase) {
    case Phase::working: {
        const bool stale = secondsBetween(orca->lastEventAt, now) > staleOrcaWorkSec;
        return {stale && !cpuBusy ? AgentStatus::idle : AgentStatus::working, AgentStatusSource::orca, std::nullopt,
            std::nullopt};
    }
    case Phase::done:
        if (orca->sessionBoundary)
            return {AgentStatus::idle, AgentStatusSource::orca, std::nullopt, std::nullopt};
        return {AgentStatus::ready, AgentStatusSource::orca, orca->startedAt, std::nullopt};
    case Phase::blocked:
    case Phase::waiting: // both await the user and were handled above
    case Phase::idle:
        break;
    }
    return {AgentStatus::idle, AgentStatusSource::orca, std::nullopt, std::nullopt};
}

QList<AgentRow> rows(const QList<AgentProcess>& agents, const QHash<qint32, AgentTreeUsage>& usage,
    const QHash<qint32, double>& cpuPercent, const QSet<qint32>& paused, const QHash<QString, OrcaAgentState>& orca,
    const QHash<qint32, ClaudeSession>& claude, const QDateTime& now, const QList<AgentRow>& previous,
    const std::optional<QSet<qint32>>& changed)
{
    // Each agent's evidence and status first; the rows are then built once,
    // straight into their place in the order.
    struct Found {
        const AgentProcess* agent;
        const AgentTreeUsage* sample;
        std::optional<double> cpu;
        const OrcaAgentState* orcaState;
        const ClaudeSession* session;
        Resolution resolution;
    };
    std::vector<Found> found;
    found.reserve(std::size_t(agents.size()));
    for (const AgentProcess& agent : agents) {
        const auto sampleIt = usage.constFind(agent.pid);
        const AgentTreeUsage* sample = sampleIt == usage.cend() ? nullptr : &*sampleIt;
        const auto cpuIt = cpuPercent.constFind(agent.pid);
        const std::optional<double> cpu = cpuIt == cpuPercent.cend() ? std::nullopt : std::optional(*cpuIt);

        const OrcaAgentState* orcaState = nullptr;
        if (agent.orcaPaneKey) {
            const auto it = orca.constFind(*agent.orcaPaneKey);
            if (it != orca.cend())
                orcaState = &*it;
        }
        // Only Claude Code has session files; another kind never takes one,
        // even under its pid.
        const ClaudeSession* session = nullptr;
        if (agent.kind == AgentKind::claude) {
            const auto it = claude.constFind(agent.pid);
            if (it != claude.cend())
                session = &*it;
        }
        found.push_back(
            {&agent, sample, cpu, orcaState, session, resolve(paused.contains(agent.pid), orcaState, session, cpu, now)});
    }
    // Ordered by status, then larger memory first, then pid, then as given.
    // Each row's place is one pair of numbers, sorted without reading the
    // evidence or branching on each field: the status above the memory
    // (left out of the largest: 2 EiB), then the pid above the index.
    constexpr quint64 memoryBits = 61;
    constexpr quint64 memoryMost = (quint64(1) << memoryBits) - 1;
    std::vector<std::pair<quint64, quint64>> keys;
    keys.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        const quint64 memory = std::min(f.sample ? f.sample->memoryBytes : 0, memoryMost);
        keys.emplace_back((quint64(f.resolution.status) << memoryBits) | (memoryMost - memory),
            (quint64(quint32(f.agent->pid) ^ 0x8000'0000u) << 32) | quint64(i));
    }
    std::sort(keys.begin(), keys.end());

    // The last pass's row of each process, whose lasting part this pass's
    // row shares when the evidence it was made from is unchanged: mostly in
    // the same place in the order, else looked up by process.
    PidTable before;
    const auto lastRow = [&previous, &before](qsizetype at, const ProcessKey& member) -> const AgentRow* {
        if (at < previous.size() && previous.at(at).member() == member)
            return &previous.at(at);
        if (before.isEmpty() && !previous.isEmpty()) {
            before.reserve(previous.size());
            for (qsizetype i = 0; i < previous.size(); ++i)
                before.insert(previous.at(i).pid, qint32(i));
        }
        const qint32 i = before.value(member.pid, -1);
        return i >= 0 && previous.at(i).member() == member ? &previous.at(i) : nullptr;
    };

    QList<AgentRow> result;
    result.reserve(agents.size());
    // Agents in one folder share its project name and place below the
    // repository root, rather than each cutting them out again.
    QHash<QString, Place> places;
    for (const auto& key : keys) {
        Found& f = found[std::size_t(quint32(key.second))];
        const AgentProcess& agent = *f.agent;
        AgentRow& row = result.emplace_back();
        row.pid = agent.pid;
        row.kind = agent.kind;
        row.startSec = agent.startSec;
        const QString* root = nullptr;
        if (const AgentTreeUsage* sample = f.sample) {
            row.memoryBytes = sample->memoryBytes;
            row.childCount = sample->childCount;
            if (sample->repository)
                root = &sample->repository->root;
        }
        row.cpuPercent = f.cpu;
        row.status = f.resolution.status;
        row.statusSource = f.resolution.source;
        row.statusSince = std::move(f.resolution.since);

        const Evidence evidence {agent, f.sample, root, &places, f.orcaState, f.session, f.resolution.waitingFor};
        const AgentRow* last = lastRow(result.size() - 1, row.member());
        if (last && madeFrom(last->lasting(), evidence, changed && !changed->contains(agent.pid)))
            row.shareLasting(*last);
        else
            row.setLasting(lastingOf(evidence));
    }
    return result;
}

QHash<qint32, QString> owners(const QSet<qint32>& portPids, const ProcessTable& table, const QList<AgentRow>& agents)
{
    QHash<qint32, QString> result;
    if (agents.isEmpty() || portPids.isEmpty())
        return result;
    // The rows' pids: the walk asks for every process on every port's chain,
    // most of which are no agent. Of two rows of one pid the first wins.
    PidTable rowOf(agents.size());
    for (qsizetype i = 0; i < agents.size(); ++i)
        rowOf.insert(agents.at(i).pid, qint32(i));
    // Labels are made only for the agents that own a port, once each.
    std::vector<QString> labels(std::size_t(agents.size()));
    result.reserve(portPids.size());
    for (const qint32 pid : portPids) {
        // The process itself, then its ancestors up to pid 1 (a chain is
        // never longer than the table, which also ends a loop in it).
        qint32 p = pid;
        for (qsizetype steps = 0; p > 1 && steps <= table.parents.size(); ++steps) {
            if (const qint32 row = rowOf.value(p, -1); row >= 0) {
                QString& label = labels[std::size_t(row)];
                if (label.isNull())
                    label = agents.at(row).label();
                result.insert(pid, label);
                break;
            }
            p = table.parentOf(p);
        }
    }
    return result;
}

} // namespace pomarel::AgentRowBuilder
