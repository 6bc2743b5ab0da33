/*
 * Ties signals and exit checks to one process instance rather than to a bare pid. Opening takes a
 * pid descriptor where the kernel grants one, plus a stat record. Later operations prefer the
 * descriptor and fall back to comparing the pid's current start time with the stored one. Waiting
 * serves both kinds of handle in one poll loop.
 */
#include "Platform/ProcessHandle.h"

#include "Platform/Clock.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace pomarel {

namespace {

int pidFdOpen(qint32 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    // The same error as from a kernel that lacks the call, so open() carries on without a
    // descriptor.
    errno = ENOSYS;
    return -1;
#endif
}

int pidFdSendSignal(int fd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return int(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
#else
    (void)fd;
    (void)signal;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

ProcessHandle::ProcessHandle(int fd, ProcFs::Stat stat)
    : m_fd(fd)
    , m_stat(std::move(stat))
{ }

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(other.m_fd)
    , m_stat(std::move(other.m_stat))
{
    // One handle owns the descriptor; with -1 left behind, the moved-from destructor closes
    // nothing.
    other.m_fd = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_stat = std::move(other.m_stat);
        other.m_fd = -1;
    }
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<ProcessHandle> ProcessHandle::open(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    // The descriptor is opened before the stat record is read: if the pid was
    // reused in between, the record shows the newer process (whose start time
    // callers compare) while the descriptor names the older, ended one, so a
    // signal through it fails with ESRCH instead of reaching the wrong process.
    const int fd = pidFdOpen(pid);
    // Only ESRCH ends the attempt here. After another failure, such as ENOSYS, fd stays negative
    // and the handle works by start time.
    if (fd < 0 && errno == ESRCH)
        return std::nullopt;
    auto stat = ProcFs::readStat(pid);
    if (!stat || stat->pid != pid) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    return ProcessHandle(fd, std::move(*stat));
}

// A reused pid shows other start ticks: a handle opened at tick 900 doesn't match a process with
// the same pid started at tick 5000. `zombie` is written only on a match.
bool ProcessHandle::samePidInstance(bool* zombie) const
{
    const auto now = ProcFs::readStat(m_stat.pid);
    if (!now || now->startTicks != m_stat.startTicks)
        return false;
    if (zombie)
        *zombie = now->isZombie();
    return true;
}

int ProcessHandle::signal(int signal) const
{
    if (m_fd >= 0) {
        if (pidFdSendSignal(m_fd, signal) == 0)
            return 0;
        // ENOSYS means this signal call is missing although the descriptor exists, so control goes
        // on to the start time check; other errors are the answer.
        if (errno != ENOSYS)
            return errno;
    }
    if (!samePidInstance(nullptr))
        return ESRCH;
    return ::kill(m_stat.pid, signal) == 0 ? 0 : errno;
}

bool ProcessHandle::hasExited() const
{
    if (m_fd >= 0) {
        pollfd item {m_fd, POLLIN, 0};
        while (::poll(&item, 1, 0) < 0 && errno == EINTR) { }
        // A pid descriptor turns readable when its process ends, even before the parent reaps it,
        // so a poll with zero timeout answers without blocking.
        return item.revents != 0;
    }
    bool zombie = false;
    return !samePidInstance(&zombie) || zombie;
}

bool ProcessHandle::anyExited(std::span<const ProcessHandle* const> handles)
{
    std::vector<pollfd> fds;
    fds.reserve(handles.size());
    for (const ProcessHandle* handle : handles) {
        if (handle->m_fd >= 0)
            fds.push_back(pollfd {handle->m_fd, POLLIN, 0});
        else if (handle->hasExited())
            return true;
    }
    if (fds.empty())
        return false;
    int ready = 0;
    while ((ready = ::poll(fds.data(), nfds_t(fds.size()), 0)) < 0 && errno == EINTR) { }
    return ready != 0;
}

std::chrono::nanoseconds ProcessHandle::now()
{
    return std::chrono::nanoseconds(Clock::systemElapsedNs());
}

bool ProcessHandle::waitForExit(
    std::span<const ProcessHandle> handles, std::chrono::nanoseconds deadline, std::chrono::nanoseconds pollInterval)
{
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt each round: the descriptor of an ended process stays readable and would make
        // every later poll return at once.
        fds.clear();
        bool allGone = true;
        bool someWithoutFd = false;
        for (const ProcessHandle& handle : handles) {
            if (handle.hasExited())
                continue;
            allGone = false;
            if (handle.m_fd >= 0)
                fds.push_back(pollfd {handle.m_fd, POLLIN, 0});
            else
                someWithoutFd = true;
        }
        if (allGone)
            return true;
        // Checked after the exits, so a deadline already past still gives true when all have
        // ended.
        const auto current = now();
        if (current >= deadline)
            return false;
        auto wait = deadline - current;
        // Pid descriptors wake the wait as soon as a process ends; without
        // them the processes are looked at again every poll interval.
        if (someWithoutFd && wait > pollInterval)
            wait = pollInterval;
        // Rounding up keeps a short rest from becoming a zero timeout that spins: 0.3 ms waits 1
        // ms. One poll lasts at most 60 s; longer waits take more rounds.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        ::poll(fds.data(), nfds_t(fds.size()), int(std::min<long long>(ms, 60000)));
    }
}

} // namespace pomarel
