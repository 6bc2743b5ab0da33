/*
 * Runs one thread that waits in epoll and calls back for ready descriptors, due timers and posted
 * tasks. Other threads reach it through post() and stop(), which share a locked list and wake the
 * loop through an eventfd. The watch and timer tables have no lock, so they must be touched only
 * on the loop thread, from a callback or a posted task. stop() queues a last task that ends the
 * loop, after the tasks posted before it.
 */
#include "Platform/EpollReactor.h"

#include <cerrno>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pomarel {

namespace {

constexpr std::uint64_t wakeToken = 0;
constexpr int eventBatch = 64;

} // namespace

EpollReactor::EpollReactor(const char* name)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = wakeToken;
    // With no thread started, running() stays false and m_stopping makes post() refuse tasks that
    // nothing would run.
    if (m_epoll < 0 || m_wake < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
        m_stopping = true;
        return;
    }
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), name);
}

EpollReactor::~EpollReactor()
{
    stop();
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool EpollReactor::running() const
{
    return m_thread.joinable();
}

bool EpollReactor::post(std::function<void()> task)
{
    bool first = false;
    {
        std::lock_guard lock(m_postLock);
        if (m_stopping)
            return false;
        first = m_posted.empty();
        m_posted.push_back(std::move(task));
    }
    // One wake-up serves every task posted before the loop takes them: it
    // reads the wake-up descriptor before it takes the list.
    if (first) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    return true;
}

void EpollReactor::stop()
{
    {
        std::lock_guard lock(m_postLock);
        if (!m_stopping) {
            m_stopping = true;
            // The flag and this task are set under one lock, so it is the last in the list and
            // everything posted earlier runs before it.
            m_posted.push_back([this] { m_quit = true; });
        }
    }
    const std::uint64_t one = 1;
    if (m_wake >= 0)
        (void)!::write(m_wake, &one, sizeof one);
    // A thread cannot join itself: called from a callback, this returns at once and the loop ends
    // later.
    if (m_thread.joinable() && !inLoopThread())
        m_thread.join();
}

EpollReactor::WatchId EpollReactor::watch(int fd, std::uint32_t events, FdCallback callback)
{
    const WatchId id = m_nextId++;
    epoll_event event {};
    event.events = events;
    event.data.u64 = id;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        return 0;
    m_watches.emplace(id, Watch {fd, std::make_shared<FdCallback>(std::move(callback))});
    return id;
}

bool EpollReactor::rewatch(WatchId id, std::uint32_t events)
{
    const auto found = m_watches.find(id);
    if (found == m_watches.end())
        return false;
    epoll_event event {};
    event.events = events;
    event.data.u64 = id;
    return epoll_ctl(m_epoll, EPOLL_CTL_MOD, found->second.fd, &event) == 0;
}

void EpollReactor::unwatch(WatchId id)
{
    const auto found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    // The descriptor must still be open here; forget() skips this call and only drops the entry.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, found->second.fd, nullptr);
    m_watches.erase(found);
}

void EpollReactor::forget(WatchId id)
{
    m_watches.erase(id);
}

EpollReactor::TimerId EpollReactor::after(Clock::duration delay, std::function<void()> callback)
{
    return at(Clock::now() + delay, std::move(callback));
}

EpollReactor::TimerId EpollReactor::at(Clock::time_point when, std::function<void()> callback)
{
    const TimerId id = m_nextId++;
    // Keyed by time and then id, so begin() is the next one due and equal times fire in order of
    // creation; m_timerDue leads from an id back to this key.
    m_timers.emplace(std::make_pair(when, id), std::move(callback));
    m_timerDue.emplace(id, when);
    return id;
}

void EpollReactor::cancel(TimerId id)
{
    const auto due = m_timerDue.find(id);
    if (due == m_timerDue.end())
        return;
    m_timers.erase(std::make_pair(due->second, id));
    m_timerDue.erase(due);
}

int EpollReactor::waitMilliseconds() const
{
    if (m_timers.empty())
        return -1;
    const auto left = m_timers.begin()->first.first - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Round up, so a timer is never woken for just before it is due.
    return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void EpollReactor::run()
{
    epoll_event events[eventBatch];
    while (!m_quit) {
        const int count = epoll_wait(m_epoll, events, eventBatch, waitMilliseconds());
        // An interrupted wait gives -1, which skips the batch and still lets due timers run.
        if (count < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count && !m_quit; ++i) {
            // epoll_event is packed: its fields are copied out, since binding
            // a reference to them (as find() would) is undefined behaviour.
            const std::uint64_t token = events[i].data.u64;
            const std::uint32_t ready = events[i].events;
            if (token == wakeToken) {
                std::uint64_t value = 0;
                (void)!::read(m_wake, &value, sizeof value);
                runPosted();
                continue;
            }
            const auto found = m_watches.find(token);
            if (found == m_watches.end())
                continue; // removed by an earlier callback of this batch
            // This copy keeps the callback alive while it runs, even if it removes its own watch.
            const std::shared_ptr<FdCallback> callback = found->second.callback;
            (*callback)(ready);
        }
        if (!m_quit)
            runDueTimers();
    }
    // Tasks posted before stop() still run; nothing is accepted after it.
    runPosted();
    // Frees the callbacks, with what they hold, on the loop thread.
    m_watches.clear();
    m_timers.clear();
    m_timerDue.clear();
}

void EpollReactor::runPosted()
{
    // Tasks are taken out under the lock but run without it, so a task may itself call post();
    // what it adds waits for the next wake-up.
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_postLock);
        tasks.swap(m_posted);
    }
    for (auto& task : tasks)
        task();
}

void EpollReactor::runDueTimers()
{
    const Clock::time_point now = Clock::now();
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
        // Removed before it is called, so the callback may add or cancel timers freely, and
        // cancelling its own id does nothing.
        auto node = m_timers.extract(m_timers.begin());
        m_timerDue.erase(node.key().second);
        node.mapped()();
    }
}

} // namespace pomarel
