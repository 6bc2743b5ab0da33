#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <optional>

namespace pomarel {

// An agent's state as the Orca terminal app reports it for the pane it runs in.
struct OrcaAgentState {
    enum class Phase { working, blocked, waiting, done, idle };
    // The phase named by its file word ("working", "blocked", ...).
    static std::optional<Phase> phaseFromRaw(QStringView raw);
    static QString rawValue(Phase phase);

    // The tools through which an agent asks the user: AskUserQuestion and
    // ExitPlanMode.
    static const QSet<QString>& userInputTools();

    Phase phase = Phase::idle;
    // When the current phase began.
    QDateTime startedAt;
    // When Orca last heard from the agent; never earlier than startedAt.
    QDateTime lastEventAt;
    // The hook event that set the state ("PreToolUse").
    std::optional<QString> hookEvent;
    std::optional<QString> toolName;
    bool sessionBoundary = false;
    // The prompt text of an interactive question.
    std::optional<QString> interactivePrompt;

    // Blocked or waiting, or working while about to ask through one of the
    // user-input tools.
    bool awaitsUser() const;
    // Since when the pane waits for the user: lastEventAt when it is about to
    // ask through a tool, else startedAt; nothing unless awaitsUser().
    std::optional<QDateTime> waitStart() const;

    bool operator==(const OrcaAgentState&) const = default;
};

} // namespace pomarel
