#pragma once

#include "Shared/JSONValue.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <optional>

namespace pomarel {

// The log of hook handling: the hook socket, held asks and event matching.
Q_DECLARE_LOGGING_CATEGORY(hooksLog)

// One event that an agent's socket hook or plugin reported:
// {"pomarel": <source>, "event": <name>, "payload": <the agent's hook data>}.
struct AgentHookEvent {
    enum class Source { qwen, devin, junie, copilot, opencode, kilo };
    enum class Effect { start, stop, waiting, progress, ask };

    Source source;
    QString event; // one of the source's accepted names
    JSONValue payload; // always an object
    std::optional<qint32> caller; // the socket peer's pid; set by the hook server

    // The event when `value` is an envelope from a known source with one of
    // its event names and an object payload; nothing otherwise.
    static std::optional<AgentHookEvent> from(const JSONValue& value);

    // What the event means for the agent's activity; nothing when it changes
    // nothing.
    std::optional<Effect> effect() const;

    static const QList<Source>& allSources();
    static QString rawValue(Source source);
    // Plugin sources can keep their connection open for an answer.
    static bool isPlugin(Source source);
    static const QStringList& events(Source source);

    friend bool operator==(const AgentHookEvent&, const AgentHookEvent&) = default;
};

} // namespace pomarel
