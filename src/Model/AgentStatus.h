#pragma once

#include <QString>
#include <optional>

namespace pomarel {

// An agent's status, ordered as the list ranks it by default: waiting first.
enum class AgentStatus : int {
    waiting = 0, // waits for the user's answer or permission
    working = 1,
    ready = 2, // finished its turn; waits for the next prompt
    idle = 3, // nothing is happening
    paused = 4, // its child processes are stopped by the user or a budget
};

// The status of a stored raw value; nothing outside 0 to 4.
std::optional<AgentStatus> agentStatusFromRaw(int raw);
// The name the phone receives: "waiting", "working", "ready", "idle", "paused".
QString phoneName(AgentStatus status);
// The localized display title ("Waiting for you", "Working", ...).
QString title(AgentStatus status);

} // namespace pomarel
