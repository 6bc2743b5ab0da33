#pragma once

#include "Model/AgentKind.h"
#include "Model/AgentStatus.h"
#include "Model/AgentToolCall.h"
#include "Model/ClaudeSession.h"
#include "Model/GitRepository.h"
#include "Model/OrcaAgentState.h"
#include "Model/ProcessKey.h"
#include "Model/TerminalLocator.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// Which evidence decided an agent's status.
enum class AgentStatusSource {
    orca, // the Orca app's pane state
    claude, // the agent's Claude Code session file
    cpu, // CPU activity
    codex, // the Codex app server, for a thread Pomarel follows
};

// What the agent's Claude Code session says about waiting.
class SessionRead {
public:
    enum class Kind {
        waiting, // the session waits, with its own words when it gave them
        unavailable, // nothing usable
        other, // the session record now belongs to another session
        notWaiting, // busy, at the shell or idle
    };

    static SessionRead waiting(std::optional<QString> words) { return SessionRead(Kind::waiting, std::move(words)); }
    static SessionRead unavailable() { return SessionRead(Kind::unavailable, std::nullopt); }
    static SessionRead other() { return SessionRead(Kind::other, std::nullopt); }
    static SessionRead notWaiting() { return SessionRead(Kind::notWaiting, std::nullopt); }

    Kind kind() const { return m_kind; }
    // The session's words for what it waits for (only for `waiting`).
    const std::optional<QString>& words() const { return m_words; }
    bool operator==(const SessionRead&) const = default;

private:
    SessionRead(Kind kind, std::optional<QString> words)
        : m_kind(kind)
        , m_words(std::move(words))
    { }
    Kind m_kind;
    std::optional<QString> m_words;
};

// The resources of one agent's process tree, sampled once per refresh.
struct AgentTreeUsage {
    quint64 memoryBytes = 0; // footprint of the agent and all its descendants
    quint64 cpuTimeNs = 0; // user + system CPU time of the same processes
    quint64 sampledAtNs = 0; // the elapsed-time clock when sampled
    int childCount = 0; // descendant processes, the agent's own program left out
    QList<ProcessKey> children; // the same processes
    std::optional<QString> cwd;
    std::optional<QString> gitBranch;
    std::optional<GitRepository> repository;

    bool operator==(const AgentTreeUsage&) const = default;
};

// The displayed state of one running coding agent. Built afresh at every
// agent refresh; the monitor fills `taskTitle` and `toolCall` afterwards.
// The fields every pass reads for each row (what identifies, orders, groups
// and labels it) come first, within a few cache lines; the rest after them.
struct AgentRow {
    qint32 pid = 0;
    AgentStatus status = AgentStatus::idle;
    AgentStatusSource statusSource = AgentStatusSource::cpu;
    quint64 startSec = 0;
    std::optional<quint64> memoryBytes;
    std::optional<double> cpuPercent; // of the whole tree, in percent of one core
    AgentKind kind = AgentKind::claude;
    std::optional<QString> project; // the repository root's folder name
    std::optional<QString> cwd;
    std::optional<QString> teamMember;
    std::optional<QDateTime> statusSince;
    // Child processes that lived across more than one refresh (a command
    // started and ended between two refreshes does not make the agent one
    // with children).
    int childCount = 0;
    // The process ran another program before the agent's (see
    // AgentProcess): the agent's age counts from `programStartSec` then,
    // and is not known when that is 0.
    bool programReplaced = false;
    quint64 programStartSec = 0;
    // Start time in clock ticks after boot, exact: what an action checks
    // before it signals the agent (0 when not known).
    quint64 startTicks = 0;
    std::optional<QString> host; // the application hosting its terminal
    std::optional<QString> tty;
    // The processes that run the agent's own program under its launcher
    // (see AgentProcess::program).
    QList<qint32> program;
    std::optional<TerminalLocator> terminal;
    std::optional<QString> gitBranch;
    std::optional<QString> projectSubpath; // cwd below the repository root, no leading "/"
    std::optional<OrcaAgentState> orcaState;
    std::optional<QString> orcaPaneKey;
    SessionRead sessionRead = SessionRead::unavailable();
    std::optional<QString> waitingFor;
    std::optional<QString> claudeSessionId;
    std::optional<QString> taskTitle;
    std::optional<AgentToolCall> toolCall;

    qint32 id() const { return pid; }
    // The process across refreshes: a reused pid is another member.
    ProcessKey member() const { return {pid, startSec}; }
    // The agent's name for people and notices: display name, team member and
    // folder name, those present, joined by " · ".
    QString label() const;
    // The project the list groups the agent under: `project`, else the
    // folder name of `cwd`, else "—".
    QString usageProject() const;

    bool operator==(const AgentRow&) const = default;
};

} // namespace pomarel
