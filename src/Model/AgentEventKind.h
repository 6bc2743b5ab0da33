#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace pomarel {

// What an agent-event URL reports: a turn of work began, a turn ended, or the
// agent waits for the user.
enum class AgentEventKind { start, stop, input };

// "start", "stop" or "input".
QString rawValue(AgentEventKind kind);
// The kind whose raw value is exactly `raw` (case-sensitive).
std::optional<AgentEventKind> agentEventKind(QStringView raw);

} // namespace pomarel
