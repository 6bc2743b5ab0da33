/*
 * Keeps a count of requests and their bytes under one mutex, so both limits are checked and
 * updated in one step.
 */
#include "Services/Hooks/HookBacklog.h"

#include "Services/Hooks/AgentHookEvent.h"

namespace pomarel {

HookBacklog::HookBacklog(Limits limits, std::chrono::seconds logInterval, std::function<Clock::time_point()> now)
    : m_limits(limits)
    , m_logInterval(logInterval)
    , m_now(std::move(now))
{ }

bool HookBacklog::admit(qsizetype bytes)
{
    std::lock_guard lock(m_lock);
    // Reaching a limit is allowed, passing it is not: with 256 requests allowed, the 256th is
    // admitted and the 257th refused.
    if (m_requests + 1 > m_limits.requests || m_bytes + bytes > m_limits.bytes)
        return false;
    ++m_requests;
    m_bytes += bytes;
    return true;
}

// Call it once per successful admit(), with the same byte count, or the totals drift.
void HookBacklog::release(qsizetype bytes)
{
    std::lock_guard lock(m_lock);
    --m_requests;
    m_bytes -= bytes;
}

bool HookBacklog::isFull() const
{
    std::lock_guard lock(m_lock);
    return m_requests >= m_limits.requests || m_bytes >= m_limits.bytes;
}

qsizetype HookBacklog::requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

qsizetype HookBacklog::bytes() const
{
    std::lock_guard lock(m_lock);
    return m_bytes;
}

void HookBacklog::refused()
{
    // The figures are copied under the lock and logged after it, so slow logging does not hold up
    // other threads.
    qsizetype requests = 0;
    qsizetype bytes = 0;
    {
        std::lock_guard lock(m_lock);
        const Clock::time_point now = m_now();
        if (m_lastLog && now - *m_lastLog < m_logInterval)
            return;
        m_lastLog = now;
        requests = m_requests;
        bytes = m_bytes;
    }
    qCWarning(hooksLog, "The hook socket refused a request: %ld requests (%ld KB) wait to be handled already",
        long(requests), long(bytes / 1024));
}

} // namespace pomarel
