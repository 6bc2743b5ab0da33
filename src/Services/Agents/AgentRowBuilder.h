#pragma once

#include "Model/AgentProcess.h"
#include "Model/AgentRow.h"
#include "Model/ClaudeSession.h"
#include "Model/OrcaAgentState.h"
#include "Services/Processes/ProcessTable.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

// Turns one refresh's agent processes, tree samples, CPU figures, pauses, Orca
// pane states and Claude Code sessions into agent rows with a resolved status.
// Pure: no state, no files, no clock of its own.
namespace pomarel::AgentRowBuilder {

// The outcome of status resolution.
struct Resolution {
    AgentStatus status = AgentStatus::idle;
    AgentStatusSource source = AgentStatusSource::cpu;
    std::optional<QDateTime> since; // when the status began, where the evidence tells it
    std::optional<QString> waitingFor; // the session's words, for a session that waits
    bool operator==(const Resolution&) const = default;
};

// CPU percent (of one core) from which an agent without other evidence is working.
inline constexpr double busyCpuPercent = 10.0;
// An Orca "working" state with no event for longer than this, and a quiet CPU, is idle.
inline constexpr double staleOrcaWorkSec = 600.0;
// A session that turned idle this soon after it started has not finished a turn.
inline constexpr double minSessionTurnSec = 10.0;

// One row per agent process, waiting rows first, then working, ready, idle
// and paused; within a status the larger memory first (none counts as 0),
// then the lower pid. A row shares the lasting part of the same process's
// row in `previous` (the last pass's rows) when it would hold the same values.
// `changed`, when given, names every agent whose process (any field of its
// AgentProcess) or folder (its sample's working folder, repository and
// branch) may differ from the evidence `previous` was built from: of any
// other agent only the Orca pane and the session are compared, where it has
// them. Without it, everything is compared.
QList<AgentRow> rows(const QList<AgentProcess>& agents, const QHash<qint32, AgentTreeUsage>& usage,
    const QHash<qint32, double>& cpuPercent, const QSet<qint32>& paused, const QHash<QString, OrcaAgentState>& orca,
    const QHash<qint32, ClaudeSession>& claude, const QDateTime& now, const QList<AgentRow>& previous = {},
    const std::optional<QSet<qint32>>& changed = std::nullopt);

// Whether an agent's process and folder are as the last pass found them, so
// that `changed` of rows() need not name it: the process table's reader did
// not find its process changed (`processChanged`), the detector made the same
// of it (`before`, every field), and its sample holds the same folder,
// repository and branch as `sampleBefore` (none: not known).
bool sameProcessAndFolder(bool processChanged, const AgentProcess& before, const AgentTreeUsage* sampleBefore,
    const AgentProcess& agent, const AgentTreeUsage& sample);

// Decides one agent's status: a pause first, then the Claude Code session
// (consulting the Orca state), then the Orca state alone (with the CPU for
// stale work), then the CPU.
Resolution resolve(bool paused, const OrcaAgentState* orca, const ClaudeSession* claude,
    std::optional<double> cpuPercent, const QDateTime& now);

// The label of the agent owning each listening process: the nearest of the
// process itself and its ancestors that is an agent row. Ports no agent owns
// have no entry.
QHash<qint32, QString> owners(const QSet<qint32>& portPids, const ProcessTable& table, const QList<AgentRow>& agents);

} // namespace pomarel::AgentRowBuilder
