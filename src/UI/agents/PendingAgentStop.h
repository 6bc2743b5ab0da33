#pragma once

#include "Model/AgentRow.h"

#include <QStringList>

namespace pomarel {

// An agent the user asked to stop, waiting for confirmation: the agent as its
// row showed it (its pid and start second name the process the stop is for)
// and the processes the stop will signal, each "name (pid)", taken once when
// the user asked.
struct PendingAgentStop {
    AgentRow agent;
    QStringList members;

    // "Will send SIGTERM to N processes: a, b, c." and, for agents whose
    // session can be reopened (Claude Code, Codex, Gemini CLI), an empty line
    // and the command that reopens it.
    QString message() const;
    // The command that reopens the agent's session; empty for other kinds
    // (custom agent commands included, whatever their name).
    static QString resumeCommand(const AgentKind& kind);
};

} // namespace pomarel
