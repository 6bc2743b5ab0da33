#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pomarel {

// One worker thread that waits on many non-blocking descriptors with epoll,
// runs timers and runs tasks posted from other threads, all in order on that
// one thread. Work that never blocks (sockets in non-blocking mode, state
// machines instead of waits) can share it: each descriptor's callbacks form
// their own serial strand, and a slow peer only delays itself.
//
// watch/rewatch/unwatch/after/cancel may be called only on the loop thread;
// post() and stop() from any thread.
class EpollReactor {
public:
    using Clock = std::chrono::steady_clock;
    using WatchId = std::uint64_t;
    using TimerId = std::uint64_t;
    // Called with the epoll event bits (EPOLLIN, EPOLLOUT, EPOLLHUP, ...).
    using FdCallback = std::function<void(std::uint32_t events)>;

    // Starts the thread; `name` shows in the process's thread list (at most 15 bytes).
    explicit EpollReactor(const char* name);
    // Stops the thread (see stop()).
    ~EpollReactor();
    EpollReactor(const EpollReactor&) = delete;
    EpollReactor& operator=(const EpollReactor&) = delete;

    // Whether the thread runs; false when epoll or the wake-up descriptor
    // could not be created.
    bool running() const;

    // Queues `task` to run on the loop thread. False (and the task dropped
    // unrun) once the reactor has stopped.
    bool post(std::function<void()> task);

    // Runs the tasks already posted, then ends the thread and waits for it.
    // Watches and timers still pending are dropped. Idempotent; not to be
    // called on the loop thread.
    void stop();

    bool inLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // Watches `fd` for `events` (EPOLLHUP and EPOLLERR are always reported,
    // also with `events` 0). Level-triggered. Returns 0 when epoll refuses.
    // A callback is never called after its watch is removed, even for an
    // event that was already gathered.
    WatchId watch(int fd, std::uint32_t events, FdCallback callback);
    bool rewatch(WatchId id, std::uint32_t events);
    // Stops watching; call it before the descriptor is closed.
    void unwatch(WatchId id);
    // Stops watching a descriptor that is closed next and has no duplicate
    // (closing it takes it out of epoll), without telling epoll first.
    void forget(WatchId id);

    TimerId after(Clock::duration delay, std::function<void()> callback);
    TimerId at(Clock::time_point when, std::function<void()> callback);
    void cancel(TimerId id);

private:
    struct Watch {
        int fd;
        // Shared so that a callback may remove its own watch while it runs.
        std::shared_ptr<FdCallback> callback;
    };

    void run();
    void runPosted();
    void runDueTimers();
    int waitMilliseconds() const;

    int m_epoll = -1;
    int m_wake = -1; // eventfd
    std::thread m_thread;

    std::mutex m_postLock;
    std::vector<std::function<void()>> m_posted;
    bool m_stopping = false;

    // Loop thread only.
    std::uint64_t m_nextId = 1;
    std::unordered_map<WatchId, Watch> m_watches;
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> m_timers;
    std::unordered_map<TimerId, Clock::time_point> m_timerDue;
    bool m_quit = false;
};

} // namespace pomarel
