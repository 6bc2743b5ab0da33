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
#include <QSharedData>
#include <QSharedDataPointer>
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

// What an agent row tells that rarely changes from one refresh to the next:
// where and how the agent runs, its folder and project, its Orca pane and
// Claude Code session. Rows share one copy of it while it stays the same.
struct AgentRowLasting {
    std::optional<QString> project; // the repository root's folder name
    std::optional<QString> cwd;
    std::optional<QString> teamMember;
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

    bool operator==(const AgentRowLasting&) const = default;
};

// The displayed state of one running coding agent. Built at every agent
// refresh; the monitor fills `taskTitle` and `toolCall` afterwards. What
// changes from pass to pass, or is read for every row in every pass, is held
// in the row itself; the rest is an implicitly shared `AgentRowLasting`, so
// that copying a row, or building it again from unchanged evidence, costs a
// reference count rather than a copy of every string. Reading goes through
// the const accessors, which never copy the shared part; `edit()` gives a
// writable part of the row's own.
struct AgentRow {
    qint32 pid = 0;
    AgentStatus status = AgentStatus::idle;
    AgentStatusSource statusSource = AgentStatusSource::cpu;
    quint64 startSec = 0;
    std::optional<quint64> memoryBytes;
    std::optional<double> cpuPercent; // of the whole tree, in percent of one core
    AgentKind kind = AgentKind::claude;
    std::optional<QDateTime> statusSince;
    // Child processes that lived across more than one refresh (a command
    // started and ended between two refreshes does not make the agent one
    // with children).
    int childCount = 0;
    std::optional<QString> taskTitle;
    std::optional<AgentToolCall> toolCall;

    AgentRow() = default;

    const AgentRowLasting& lasting() const { return m_lasting ? m_lasting->value : noLasting(); }
    // This row's own writable copy of the shared part.
    AgentRowLasting& edit();
    // Takes `lasting` as the shared part, with the label made once for the
    // row's kind (kept while the part is shared); `shareLasting` shares
    // another row's part.
    void setLasting(AgentRowLasting lasting);
    void shareLasting(const AgentRow& other) { m_lasting = other.m_lasting; }
    // Whether the two rows hold the very same shared part (not only equal values).
    bool sharesLasting(const AgentRow& other) const { return m_lasting == other.m_lasting; }

    const std::optional<QString>& project() const { return lasting().project; }
    const std::optional<QString>& cwd() const { return lasting().cwd; }
    const std::optional<QString>& teamMember() const { return lasting().teamMember; }
    bool programReplaced() const { return lasting().programReplaced; }
    quint64 programStartSec() const { return lasting().programStartSec; }
    quint64 startTicks() const { return lasting().startTicks; }
    const std::optional<QString>& host() const { return lasting().host; }
    const std::optional<QString>& tty() const { return lasting().tty; }
    const QList<qint32>& program() const { return lasting().program; }
    const std::optional<TerminalLocator>& terminal() const { return lasting().terminal; }
    const std::optional<QString>& gitBranch() const { return lasting().gitBranch; }
    const std::optional<QString>& projectSubpath() const { return lasting().projectSubpath; }
    const std::optional<OrcaAgentState>& orcaState() const { return lasting().orcaState; }
    const std::optional<QString>& orcaPaneKey() const { return lasting().orcaPaneKey; }
    const SessionRead& sessionRead() const { return lasting().sessionRead; }
    const std::optional<QString>& waitingFor() const { return lasting().waitingFor; }
    const std::optional<QString>& claudeSessionId() const { return lasting().claudeSessionId; }

    qint32 id() const { return pid; }
    // The process across refreshes: a reused pid is another member.
    ProcessKey member() const { return {pid, startSec}; }
    // The agent's name for people and notices: display name, team member and
    // folder name, those present, joined by " · ".
    QString label() const;
    // The project the list groups the agent under: `project`, else the
    // folder name of `cwd`, else "—".
    QString usageProject() const;
    // The same text as made once for the shared part, which the rows sharing
    // it share too; null for a row whose part was edited since it was made.
    const QString* keptUsageProject() const
    {
        return m_lasting && !m_lasting->usageProject.isNull() ? &m_lasting->usageProject : nullptr;
    }

    // Compares values: two rows sharing one part skip comparing it.
    bool operator==(const AgentRow& other) const;

private:
    struct Shared : QSharedData {
        AgentRowLasting value;
        // The label of a row of `labelKind` with this part, once made.
        std::optional<QString> label;
        AgentKind labelKind = AgentKind::claude;
        // The project the list groups a row of this part under, once made.
        QString usageProject;
    };
    static const AgentRowLasting& noLasting();
    QString makeLabel() const;
    QString makeUsageProject() const;

    // Null until set: a row made empty shares no part and reads the empty one.
    QSharedDataPointer<Shared> m_lasting;
};

} // namespace pomarel
