// The agent update: the pass's agent rows built, their tool calls, titles
// and action states kept in step, the event centre and keep-awake told.
#include "Platform/Calendar.h"
#include "Services/Agents/AgentRowBuilder.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"

namespace pomarel {

// ---- Agent update -------------------------------------------------------------

void PortMonitor::updateAgents(const Snapshot& snapshot)
{
    // A sessions folder made since the last pass is watched from now on.
    if (m_sessionWatch)
        m_sessionWatch->arm();
    QSet<qint32> livePids;
    for (const AgentProcess& agent : snapshot.agents)
        livePids.insert(agent.pid);
    m_agentController->reconcile(snapshot.table, livePids);

    QHash<qint32, double> cpu;
    for (auto it = snapshot.usage.cbegin(); it != snapshot.usage.cend(); ++it) {
        if (const std::optional<double> percent = m_agentSampler.sample(it.key(), it->cpuTimeNs, it->sampledAtNs))
            cpu.insert(it.key(), *percent);
    }
    m_agentSampler.prune(livePids);

    QSet<qint32> paused;
    for (auto it = m_agentController->paused().cbegin(); it != m_agentController->paused().cend(); ++it)
        paused.insert(it.key());

    const QDateTime now = m_environment.now();
    // The rows are built against the last pass's as built, whose evidence
    // the snapshot's changes are told against.
    const bool changesKnown = snapshot.changedAgents && m_lastAgentPass.read + 1 == snapshot.read;
    QList<AgentRow> rows = AgentRowBuilder::rows(snapshot.agents, snapshot.usage, cpu, paused, snapshot.orcaStates,
        snapshot.claudeSessions, now, m_lastAgentPass.rows, changesKnown ? snapshot.changedAgents : std::nullopt);
    // Children count once they lived across more than one refresh: a
    // command that comes and goes between two (a status-line command, say)
    // does not turn the agent's Pause on and off. An agent seen for the
    // first time has nothing to compare with: its children count as listed.
    QHash<AgentController::Member, QSet<ProcessKey>> children;
    for (AgentRow& row : rows) {
        const auto sample = snapshot.usage.constFind(row.pid);
        if (sample == snapshot.usage.cend())
            continue;
        const QSet<ProcessKey> now(sample->children.cbegin(), sample->children.cend());
        const auto before = m_lastChildren.constFind(row.member());
        if (before != m_lastChildren.cend()) {
            row.childCount = int(std::count_if(
                now.cbegin(), now.cend(), [&before](const ProcessKey& child) { return before->contains(child); }));
        }
        children.insert(row.member(), now);
    }
    m_lastChildren = std::move(children);

    QSet<AgentController::Member> members;
    for (AgentRow& row : rows) {
        if (row.terminal()) {
            if (const auto* orca = row.terminal()->get<TerminalLocator::Orca>()) {
                const auto title = m_taskTitles.constFind(orca->handle);
                row.taskTitle = title == m_taskTitles.cend() ? std::nullopt : std::optional<QString>(*title);
            }
        }
        const auto call = m_toolCalls.constFind(row.member());
        row.toolCall = call == m_toolCalls.cend() ? std::nullopt : std::optional<AgentToolCall>(*call);
        members.insert(row.member());
    }
    applyCodexStatus(rows);
    // The statuses as this pass resolved them, and when each agent's session
    // file last changed its status: what the waits are marked on and ended by.
    m_resolvedStatus.clear();
    m_sessionStatusAt.clear();
    for (const AgentRow& row : std::as_const(rows)) {
        m_resolvedStatus.insert(row.member(), row.status);
        if (row.statusSource != AgentStatusSource::claude || row.kind != AgentKind::claude)
            continue;
        const auto session = snapshot.claudeSessions.constFind(row.pid);
        if (session != snapshot.claudeSessions.cend() && session->statusUpdatedAt)
            m_sessionStatusAt.insert(row.member(), *session->statusUpdatedAt);
    }

    for (auto it = m_toolCalls.begin(); it != m_toolCalls.end();) {
        if (members.contains(it.key()))
            ++it;
        else
            it = m_toolCalls.erase(it);
    }
    // Action states are kept per process instance: a state of a process that
    // is gone, or of an earlier process with a reused pid, goes.
    QHash<ProcessKey, KillState> keptStates;
    for (auto it = m_agentStates.cbegin(); it != m_agentStates.cend(); ++it) {
        if (members.contains(it.key()))
            keptStates.insert(it.key(), *it);
    }
    if (keptStates != m_agentStates) {
        m_agentStates = keptStates;
        Q_EMIT agentStatesChanged();
    }

    m_displayDebouncer.update(rows);

    QList<AgentEventCenter::Agent> observed;
    observed.reserve(rows.size());
    for (const AgentRow& row : std::as_const(rows))
        observed.append(eventAgent(row));
    m_events->observe(observed, now);
    // A session at rest straight from a dialog finished no turn there (no
    // "Done" was told): it reads idle, not "turn done".
    for (AgentRow& row : rows) {
        if (row.status != AgentStatus::ready || row.statusSource != AgentStatusSource::claude
            || !m_events->restsUnfinished(row.member(), row.statusSince))
            continue;
        row.status = AgentStatus::idle;
        row.statusSince.reset();
        m_resolvedStatus.insert(row.member(), AgentStatus::idle);
    }

    const int working = int(std::count_if(
        rows.cbegin(), rows.cend(), [](const AgentRow& row) { return row.status == AgentStatus::working; }));
    // The user's time zone is read once a pass; the events until the next
    // pass count days by the same calendar.
    m_calendar = m_environment.calendar();
    ActivityTracker activity = m_activity;
    activity.advance(working, int(rows.size()), now, *m_calendar);
    setActivity(activity);

    // The new rows are published once, marked and sorted by the wait update
    // and together with the waits: observers hear of one change per pass at
    // most and never see the rows without their waits.
    const MarkedAgents marked = withWaits(std::move(rows), now);
    // Marking touched no row's lasting part: the next pass builds against
    // these rows.
    m_lastAgentPass = {snapshot.read, snapshot.agents, snapshot.usage, marked.rows};
    publishAgents(marked);

    const bool anyWorking = std::any_of(
        m_agents.cbegin(), m_agents.cend(), [](const AgentRow& row) { return row.status == AgentStatus::working; });
    m_keepAwake.update(m_settings.keepAwake() && anyWorking);
    setKeepingAwake(m_keepAwake.isActive());
}

void PortMonitor::applyCodexStatus(QList<AgentRow>& rows)
{
    QSet<AgentController::Member> listed;
    for (AgentRow& row : rows) {
        listed.insert(row.member());
        const auto said = m_codexStatus.constFind(row.member());
        if (said == m_codexStatus.cend() || row.status == AgentStatus::paused)
            continue;
        row.status = said->status;
        row.statusSource = AgentStatusSource::codex;
        row.statusSince = said->status == AgentStatus::ready ? std::optional(said->since) : std::nullopt;
    }
    m_codexStatus.removeIf([&listed](const auto& entry) { return !listed.contains(entry.key()); });
}

AgentEventCenter::Agent PortMonitor::eventAgent(const AgentRow& row) const
{
    AgentEventCenter::Agent agent;
    agent.member = row.member();
    agent.label = row.label();
    agent.status = resolvedStatus(row);
    agent.statusFromClaudeSession = row.statusSource == AgentStatusSource::claude;
    agent.statusSince = row.statusSince;
    agent.orcaState = row.orcaState();
    const auto sessionStatusAt = m_sessionStatusAt.constFind(agent.member);
    if (sessionStatusAt != m_sessionStatusAt.cend())
        agent.sessionStatusAt = *sessionStatusAt;
    return agent;
}

} // namespace pomarel
