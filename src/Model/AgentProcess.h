#pragma once

#include "Model/AgentKind.h"
#include "Model/TerminalLocator.h"

#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// One running agent process as the agent detector found it. `pid` and
// `startSec` together identify the process instance, also across pid reuse.
struct AgentProcess {
    qint32 pid = 0;
    AgentKind kind = AgentKind::claude;
    // Start time in whole seconds since 1970, as in the process table.
    quint64 startSec = 0;
    // Start time in clock ticks after boot: exact within the boot.
    quint64 startTicks = 0;
    // The controlling terminal's device name without "/dev/" ("pts/3").
    std::optional<QString> tty;
    // The application that hosts the agent's terminal.
    std::optional<QString> host;
    // The agent-team member this process runs as (from "--agent-id").
    std::optional<QString> teamMember;
    std::optional<TerminalLocator> terminal;
    // ORCA_PANE_KEY of the process: the Orca pane whose state it reports.
    std::optional<QString> orcaPaneKey;
    // Under a launcher (npm's node script, say), the processes that run the
    // agent's own program, outermost first: its child of the same kind, that
    // one's, and so on. They are the agent, not its children: never paused
    // and never counted as children. Empty for an agent started directly.
    QList<qint32> program;
    // The process ran another program before the agent's (a shell that ran
    // `exec claude`), so `startSec` is not when the agent started: that is
    // `programStartSec` (seconds since 1970), 0 when it cannot be told.
    bool programReplaced = false;
    quint64 programStartSec = 0;

    bool operator==(const AgentProcess&) const = default;
};

} // namespace pomarel
