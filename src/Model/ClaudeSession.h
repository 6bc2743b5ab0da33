#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace pomarel {

// One Claude Code session as its session file describes it.
struct ClaudeSession {
    enum class Status { busy, shell, idle, waiting };
    // The status named by its file word ("busy", "shell", "idle", "waiting").
    static std::optional<Status> statusFromRaw(QStringView raw);
    static QString rawValue(Status status);

    // The Claude Code process the file belongs to.
    qint32 pid = 0;
    // Never empty.
    QString sessionId;
    std::optional<Status> status;
    std::optional<QString> cwd;
    std::optional<QDateTime> startedAt;
    // When the status last changed.
    std::optional<QDateTime> statusUpdatedAt;
    // The session's own words for what it waits for.
    std::optional<QString> waitingFor;
    // The Claude Code version, dotted.
    std::optional<QString> version;
    // "interactive" for a session run in a terminal.
    std::optional<QString> kind;
    // "cli" for the command-line tool.
    std::optional<QString> entrypoint;

    bool operator==(const ClaudeSession&) const = default;
};

} // namespace pomarel
