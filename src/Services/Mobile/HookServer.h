#pragma once

namespace pomarel {

// The Unix-socket server that agents' hooks and plugins talk to.
class HookServer {
public:
    bool isRunning() const { return m_running; }
    // Stops serving; does nothing when not serving.
    void stop() { m_running = false; }

private:
    bool m_running = false;
};

} // namespace pomarel
