#pragma once

// Stand-ins for records that other parts of the tree define, reduced to the
// fields the agent list model reads. Each is removed once the real one lands.

#include "Services/Mobile/JSONValue.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace pomarel {

class AgentController {
public:
    struct Member {
        qint32 pid = 0;
        quint64 startSec = 0;
        bool operator==(const Member&) const = default;
    };
};

inline size_t qHash(const AgentController::Member& member, size_t seed = 0) noexcept
{
    return qHashMulti(seed, member.pid, member.startSec);
}

struct OrcaAgentState {
    enum class Phase { working, blocked, waiting, done, idle };
    Phase phase = Phase::idle;
    QDateTime startedAt;
    QDateTime lastEventAt;
    bool sessionBoundary = false;
    std::optional<QString> hookEvent;
    std::optional<QString> toolName;

    bool awaitsUser() const
    {
        if (phase == Phase::blocked || phase == Phase::waiting)
            return true;
        return phase == Phase::working && hookEvent == QStringLiteral("PreToolUse")
            && (toolName == QStringLiteral("AskUserQuestion") || toolName == QStringLiteral("ExitPlanMode"));
    }
    std::optional<QDateTime> waitStart() const
    {
        if (!awaitsUser())
            return std::nullopt;
        return phase == Phase::working ? lastEventAt : startedAt;
    }
    bool operator==(const OrcaAgentState&) const = default;
};

struct ClaudeSession {
    enum class Status { busy, shell, idle, waiting };
    qint32 pid = 0;
    QString sessionId;
    std::optional<Status> status;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> statusUpdatedAt;
    std::optional<QString> waitingFor;
    std::optional<QString> version;
    std::optional<QString> kind;
    std::optional<QString> entrypoint;
    bool operator==(const ClaudeSession&) const = default;
};

struct AgentToolCall {
    QString tool;
    JSONValue args;
    QDateTime since;
    bool operator==(const AgentToolCall&) const = default;
};

namespace GitBranch {
struct Repository {
    QString root;
    std::optional<QString> branch;
    bool operator==(const Repository&) const = default;
};
} // namespace GitBranch

} // namespace pomarel
