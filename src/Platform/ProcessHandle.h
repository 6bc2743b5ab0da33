#pragma once

#include "Platform/ProcFs.h"

#include <chrono>
#include <optional>
#include <span>

namespace pomarel {

// A handle on one process instance. Opening it pins the instance with a pid
// file descriptor, so a signal sent through the handle can never reach a
// process that was later given the same pid. Where the kernel has no pid
// descriptors the handle re-reads the start time before every signal instead.
class ProcessHandle {
public:
    // Opens `pid` and reads its stat record. Nothing when there is no such process.
    static std::optional<ProcessHandle> open(qint32 pid);

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    qint32 pid() const { return m_stat.pid; }
    // The stat record read when the handle was opened.
    const ProcFs::Stat& stat() const { return m_stat; }
    quint64 startTicks() const { return m_stat.startTicks; }
    quint64 startSec() const { return ProcFs::startSecFromTicks(m_stat.startTicks); }

    // Sends `signal` to this instance; 0, or the errno (ESRCH when it is gone,
    // EPERM when it belongs to someone else).
    int signal(int signal) const;
    // Whether the instance has ended; a zombie has ended.
    bool hasExited() const;
    // Whether any of `handles` has ended: one system call for all those with
    // a pid descriptor.
    static bool anyExited(std::span<const ProcessHandle* const> handles);

    // Waits until every handle has ended or `deadline` (on now()'s clock)
    // passes, looking at least every `pollInterval`; true when all ended.
    static bool waitForExit(std::span<const ProcessHandle> handles, std::chrono::nanoseconds deadline,
        std::chrono::nanoseconds pollInterval);
    // Clock::systemElapsedNs as a duration: a monotonic clock that keeps
    // counting while the computer sleeps.
    static std::chrono::nanoseconds now();

private:
    ProcessHandle(int fd, ProcFs::Stat stat);
    // Without a pid descriptor: whether the pid still names this instance.
    bool samePidInstance(bool* zombie) const;

    int m_fd = -1;
    ProcFs::Stat m_stat;
};

} // namespace pomarel
