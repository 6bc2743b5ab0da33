#pragma once

#include "Model/AgentToolCall.h"
#include "Shared/JSONValue.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>

namespace pomarel {

// One event from Antigravity's hooks:
// {"pomarel": "antigravity", "event": <hook>, "payload": {...}}.
struct AntigravityHookEvent {
    enum class Kind { preInvocation, preToolUse, postToolUse, stop };
    enum class Effect { start, stop, waiting, progress };

    Kind kind;
    QString conversationId; // 1 to 128 characters
    std::optional<qint32> invocation; // 0 to 2147483647
    std::optional<QString> tool; // 1 to 200 characters; tool hooks only
    std::optional<JSONValue> args; // an object; tool hooks only
    std::optional<qint32> caller; // the socket peer's pid; set by the hook server

    static std::optional<AntigravityHookEvent> from(const JSONValue& value);

    // What the event means for the agent, and for PreToolUse the tool call
    // seen at `now`.
    std::pair<Effect, std::optional<AgentToolCall>> effect(const QDateTime& now) const;

    // "PreInvocation", "PreToolUse", "PostToolUse" or "Stop".
    static QString rawValue(Kind kind);

    friend bool operator==(const AntigravityHookEvent&, const AntigravityHookEvent&) = default;
};

} // namespace pomarel
