// The user's actions on agents, port processes and containers.
#include "Services/PortMonitor.h"
#include "Services/ProcessTable.h"

namespace pomarel {

QFuture<void> PortMonitor::jumpToTerminal(const AgentRow& row)
{
    Q_UNUSED(row);
    return QtFuture::makeReadyFuture();
}

QFuture<void> PortMonitor::openAgent(const AgentController::Member& agent)
{
    Q_UNUSED(agent);
    return QtFuture::makeReadyFuture();
}

QFuture<void> PortMonitor::resume(const AgentRow& row)
{
    return resume(row.member());
}

// Resumes an agent only when the controller reports its pid as paused; for any other agent the
// call does nothing. The returned future is already finished either way, so it carries no word on
// which case applied.
QFuture<void> PortMonitor::resume(const AgentController::Member& agent)
{
    if (m_agentController->isPaused(agent.pid))
        m_agentController->resume(agent.pid);
    return QtFuture::makeReadyFuture();
}

QFuture<void> PortMonitor::pause(const AgentRow& row)
{
    Q_UNUSED(row);
    return QtFuture::makeReadyFuture();
}

QStringList PortMonitor::stopPreview(const AgentRow& row) const
{
    Q_UNUSED(row);
    return {};
}

QFuture<void> PortMonitor::stop(const AgentRow& row, bool force)
{
    Q_UNUSED(row);
    Q_UNUSED(force);
    return QtFuture::makeReadyFuture();
}

void PortMonitor::dismissAgentError(const AgentController::Member& agent)
{
    // Asking contains() first keeps "no state recorded" apart from the default KillState that
    // value() returns for a missing key.
    const std::optional<KillState> state
        = m_agentStates.contains(agent) ? std::optional(m_agentStates.value(agent)) : std::nullopt;
    // Dismissing clears a Failed state and nothing else. A state of another kind stays in place,
    // so a late click on an error cannot wipe it.
    if (state && state->kind == KillState::Kind::Failed)
        setAgentState(agent, std::nullopt);
}

QFuture<void> PortMonitor::kill(const PortRow& row, bool wholeGroup, bool force)
{
    Q_UNUSED(row);
    Q_UNUSED(wholeGroup);
    Q_UNUSED(force);
    return QtFuture::makeReadyFuture();
}

QFuture<void> PortMonitor::cleanUp(const QList<PortRow>& rows)
{
    Q_UNUSED(rows);
    return QtFuture::makeReadyFuture();
}

QList<PortRow> PortMonitor::devRows(const PortRow& sameProjectAs, const QList<PortRow>& in)
{
    Q_UNUSED(sameProjectAs);
    Q_UNUSED(in);
    return {};
}

void PortMonitor::dismissError(const PortRow& row)
{
    const std::optional<KillState> state = killState(row);
    // The state is cleared under the pid together with the start second, so a later process that
    // reuses the pid has a different key. A row with no known start uses 0.
    if (state && state->kind == KillState::Kind::Failed)
        setKillState(ProcessKey {row.pid, row.startSec.value_or(0)}, std::nullopt);
}

QFuture<void> PortMonitor::perform(DockerScanner::Action action, const Container& container)
{
    Q_UNUSED(action);
    Q_UNUSED(container);
    return QtFuture::makeReadyFuture();
}

void PortMonitor::dismissContainerError(const QString& id)
{
    // Same rule as for agents and ports, with the container id as the key: an absent or non-Failed
    // state is left alone.
    const std::optional<KillState> state = containerState(id);
    if (state && state->kind == KillState::Kind::Failed)
        setContainerState(id, std::nullopt);
}

} // namespace pomarel
