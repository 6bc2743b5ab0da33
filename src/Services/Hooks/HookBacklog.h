#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace pomarel {

// The requests that the hook socket handed to its handlers and that they have
// not finished with yet: those queued for the main thread, those whose sender
// the monitor is still looking up, and those an ask store holds. A request
// counts from the moment it is recognised until the last reference to its
// connection goes. Past either limit further requests are refused (closed
// without a reply, so an agent falls back to its own dialog), which keeps the
// memory of a flood of senders that close at once bounded however fast they
// come; the refusal is logged at most once per interval.
//
// Shared between the server, its connections and whoever holds them; usable
// from any thread.
class HookBacklog {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        qsizetype requests = 256;
        qsizetype bytes = 16 * 1024 * 1024;
    };

    HookBacklog(Limits limits, std::chrono::seconds logInterval, std::function<Clock::time_point()> now);

    // Counts in a request of `bytes`; false, with nothing counted, when that
    // would pass a limit.
    bool admit(qsizetype bytes);
    void release(qsizetype bytes);
    // At a limit already: a new connection is refused before it is read.
    bool isFull() const;
    // Logs a refusal unless one was logged within the interval.
    void refused();

    qsizetype requests() const;
    qsizetype bytes() const;
    const Limits& limits() const { return m_limits; }

private:
    const Limits m_limits;
    const std::chrono::seconds m_logInterval;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_lock; // guards the fields below
    qsizetype m_requests = 0;
    qsizetype m_bytes = 0;
    std::optional<Clock::time_point> m_lastLog;
};

} // namespace pomarel
