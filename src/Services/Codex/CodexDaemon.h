#pragma once

#include "Model/AgentRow.h"

#include <functional>

namespace pomarel {

// The client of the Codex app server.
class CodexDaemon {
public:
    // What happened to a Codex agent that the client matched to a row.
    enum class Change { start, stop, waiting, progress };

    // Told on the main thread of each change, with the row it matched.
    std::function<void(const AgentRow&, Change)> onChange = [](const AgentRow&, Change) {};

    // Starts the tick loop that looks for the app server. No app server is
    // spoken to yet, so the loop finds nothing.
    void start() { m_loop = true; }
    bool hasLoop() const { return m_loop; }
    // Cancels and clears the tick loop.
    void cancelLoop() { m_loop = false; }
    // Drops the connection, if any.
    void disconnect() { }

private:
    bool m_loop = false;
};

} // namespace pomarel
