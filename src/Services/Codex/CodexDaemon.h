#pragma once

namespace pomarel {

// The client of the Codex app server.
class CodexDaemon {
public:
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
