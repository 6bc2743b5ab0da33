// The user's actions on agents, port processes and containers.
//
// Every action sets the target's state at once, does its outside work in the
// background (a process snapshot, the wait for a signalled process, docker,
// the terminal's tools), writes the outcome on the main thread and then asks
// for one full refresh. A process is only ever signalled when it is still the
// instance the row showed: same pid and same start tick.
#include "Platform/BackgroundTask.h"
#include "Platform/ProcFs.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Processes/ProcessKiller.h"
#include "Services/Processes/ProcessTable.h"

#include <QFuture>
#include <QThreadPool>
#include <utility>

namespace pomarel {

namespace {

// The live start tick of `pid`, or nothing when there is no such process.
std::optional<quint64> liveStartTicks(qint32 pid)
{
    const std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
    if (!stat || stat->isZombie())
        return std::nullopt;
    return stat->startTicks;
}

// Whether the table's process `row.pid` is the instance the row shows: same
// start tick where the row knows it, else the same start second.
bool isListed(const ProcessTable& table, const AgentRow& row)
{
    const ProcessEntry* entry = table.entry(row.pid);
    return entry && entry->startSec == row.startSec && (row.startTicks() == 0 || entry->startTicks == row.startTicks());
}

// The killer of port processes, with the monitor's grace period and polling.
ProcessKiller portKiller(const PortMonitor::Environment& environment)
{
    ProcessKiller killer;
    killer.gracePeriod = environment.killGracePeriod;
    killer.pollInterval = environment.killPollInterval;
    return killer;
}

// The threads that wait for stopped port processes: a clean-up signals all
// its rows at once and waits for each on a thread of its own, so it lasts
// about as long as its slowest process.
QThreadPool* stopWaits()
{
    return sharedPool("monitor.stopWaits", 64);
}

QFuture<ProcessTable> snapshotInBackground()
{
    return runInBackground([] { return ProcessTable::snapshot(); });
}

} // namespace

// ---- Agent actions ------------------------------------------------------

QFuture<void> PortMonitor::jumpToTerminal(const AgentRow& row)
{
    if (!row.terminal() || !m_environment.jumpToTerminal)
        return QtFuture::makeReadyFuture();
    const ProcessKey key = row.member();
    return whenFinished(m_environment.jumpToTerminal(*row.terminal()), this, [this, key](const std::optional<QString>& error) {
        if (error) {
            setAgentState(key, KillState::failed(*error));
            return;
        }
        // A stop in progress or one that needs force keeps showing.
        const auto state = m_agentStates.constFind(key);
        if (state != m_agentStates.cend() && state->kind == KillState::Kind::Failed)
            setAgentState(key, std::nullopt);
    });
}

QFuture<void> PortMonitor::openAgent(const AgentController::Member& agent)
{
    for (const AgentRow& row : std::as_const(m_agents)) {
        if (row.member() == agent)
            return jumpToTerminal(row);
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> PortMonitor::resume(const AgentRow& row)
{
    const AgentController::Member member = row.member();
    // An agent the budget rules paused and the user resumed stays running for
    // the rest of the day; one the user paused by hand is not remembered.
    if (m_autoPaused.remove(member))
        m_resumedByUser.insert(member);
    m_agentController->resume(row.pid);
    return refresh();
}

QFuture<void> PortMonitor::resume(const AgentController::Member& agent)
{
    for (const AgentRow& row : std::as_const(m_agents)) {
        if (row.member() == agent)
            return resume(row);
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> PortMonitor::pause(const AgentRow& row)
{
    return whenFinished(snapshotInBackground(), this, [this, row](const ProcessTable& table) {
        // A pid that now names another process is left alone.
        if (isListed(table, row))
            m_agentController->pause(row.pid, table, QSet<qint32>(row.program().cbegin(), row.program().cend()));
        return refresh();
    });
}

QStringList PortMonitor::stopPreview(const AgentRow& row) const
{
    const ProcessTable table = ProcessTable::snapshot();
    QStringList preview;
    if (!isListed(table, row))
        return preview;
    for (const AgentController::StopTarget& target : m_agentController->stopTargets(row.pid, table))
        preview.append(QStringLiteral("%1 (%2)").arg(target.name, QString::number(target.member.pid)));
    return preview;
}

QFuture<void> PortMonitor::stop(const AgentRow& row, bool force)
{
    const ProcessKey key = row.member();
    // The label and project as they were when the user asked for the stop.
    const QString name = row.label();
    const std::optional<QString> project = row.project();
    setAgentState(key, KillState::terminating());
    const QFuture<KillOutcome> stopped
        = whenFinished(snapshotInBackground(), this, [this, row, key, force](const ProcessTable& table) {
              // The agent the row showed has gone, and its pid may name
              // another process now: nothing is signalled.
              if (!isListed(table, row))
                  return QtFuture::makeReadyFuture(KillOutcome::notFound());
              return m_agentController->stop(key.pid, table, force);
          });
    return whenFinished(stopped, this, [this, key, name, project](const KillOutcome& outcome) {
        setAgentState(key, KillState::after(outcome));
        const auto state = m_agentStates.constFind(key);
        recordAction(RecentAction::make(m_environment.now(), name, key.pid, project,
            RecentAction::Outcome::from(
                state == m_agentStates.cend() ? std::nullopt : std::optional<KillState>(*state))));
        return refresh();
    });
}

void PortMonitor::dismissAgentError(const AgentController::Member& agent)
{
    const std::optional<KillState> state
        = m_agentStates.contains(agent) ? std::optional(m_agentStates.value(agent)) : std::nullopt;
    if (state && state->kind == KillState::Kind::Failed)
        setAgentState(agent, std::nullopt);
}

// ---- Port actions -------------------------------------------------------

void PortMonitor::finishPortStop(const PortRow& row, const KillOutcome& outcome)
{
    const ProcessKey key {row.pid, row.startSec.value_or(0)};
    setKillState(key, KillState::after(outcome));
    recordAction(RecentAction::make(
        m_environment.now(), row.name, row.pid, row.project, RecentAction::Outcome::from(killState(row))));
}

QFuture<void> PortMonitor::kill(const PortRow& row, bool wholeGroup, bool force)
{
    setKillState(ProcessKey {row.pid, row.startSec.value_or(0)}, KillState::terminating());
    const ProcessKiller killer = portKiller(m_environment);
    const qint32 pid = row.pid;
    const std::optional<quint64> startTicks = row.startTicks;
    const QFuture<KillOutcome> stopped = runInBackground(
        [killer, pid, startTicks, wholeGroup, force] {
            // A row without a start time could not be read when it was listed:
            // its process had already gone, and the pid may name another now.
            if (!startTicks)
                return KillOutcome::notFound();
            return force ? killer.forceKill(pid, wholeGroup, startTicks)
                         : killer.terminate(pid, wholeGroup, startTicks);
        },
        stopWaits());
    return whenFinished(stopped, this, [this, row](const KillOutcome& outcome) {
        finishPortStop(row, outcome);
        return refresh();
    });
}

QFuture<void> PortMonitor::cleanUp(const QList<PortRow>& rows)
{
    const ProcessKiller killer = portKiller(m_environment);

    // All rows are signalled at once; each outcome is written as it comes in.
    QList<QFuture<void>> stops;
    for (const PortRow& row : rows) {
        if (!row.isKillable || !row.startSec || !row.startTicks || liveStartTicks(row.pid) != row.startTicks)
            continue;
        setKillState(ProcessKey {row.pid, *row.startSec}, KillState::terminating());
        const qint32 pid = row.pid;
        const quint64 startTicks = *row.startTicks;
        const QFuture<KillOutcome> stopped
            = runInBackground([killer, pid, startTicks] { return killer.terminate(pid, false, startTicks); }, stopWaits());
        stops.append(
            whenFinished(stopped, this, [this, row](const KillOutcome& outcome) { finishPortStop(row, outcome); }));
    }
    if (stops.isEmpty())
        return refresh();
    return whenFinished(
        QtFuture::whenAll(stops.begin(), stops.end()), this, [this](const QList<QFuture<void>>&) { return refresh(); });
}

QList<PortRow> PortMonitor::devRows(const PortRow& sameProjectAs, const QList<PortRow>& in)
{
    QList<PortRow> result;
    if (sameProjectAs.group != ProcessGroup::dev || !sameProjectAs.projectRoot)
        return result;
    for (const PortRow& row : in) {
        if (row.group == ProcessGroup::dev && row.isKillable && row.projectRoot == sameProjectAs.projectRoot)
            result.append(row);
    }
    return result;
}

void PortMonitor::dismissError(const PortRow& row)
{
    const std::optional<KillState> state = killState(row);
    if (state && state->kind == KillState::Kind::Failed)
        setKillState(ProcessKey {row.pid, row.startSec.value_or(0)}, std::nullopt);
}

// ---- Container actions --------------------------------------------------

QFuture<void> PortMonitor::perform(DockerScanner::Action action, const Container& container)
{
    const QString id = container.id;
    setContainerState(id, KillState::terminating());
    const auto run = m_environment.performContainerAction;
    return whenFinished(runInBackground([run, action, id] { return run && run(action, id); }), this,
        [this, action, id](bool succeeded) {
            const QString word
                = action == DockerScanner::Action::restart ? QStringLiteral("restart") : QStringLiteral("stop");
            setContainerState(
                id, succeeded ? std::nullopt : std::optional(KillState::failed(tr("docker %1 failed").arg(word))));
            // The next pass lists the containers whatever the interval.
            m_lastDockerScan.reset();
            return refresh();
        });
}

void PortMonitor::dismissContainerError(const QString& id)
{
    const std::optional<KillState> state = containerState(id);
    if (state && state->kind == KillState::Kind::Failed)
        setContainerState(id, std::nullopt);
}

} // namespace pomarel
