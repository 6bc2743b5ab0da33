/*
 * Keeps a deadline on the boot clock and has the kernel, or a QTimer where no timerfd can be had,
 * wake the thread when it should be due. A wake-up is only a hint: check() compares the timer's
 * own clock with the deadline and either arms for the rest or stops and emits timeout(). Running
 * timers also sit in one locked, process-wide set, from which checkAll() picks those of the
 * calling thread.
 */
#include "Platform/BootTimer.h"

#include "Platform/Clock.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <sys/timerfd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcBootTimer, "pomarel.boottimer")

namespace pomarel {

namespace {

// Every running timer, so that a wake-up can check them all.
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

QSet<BootTimer*>& registry()
{
    static QSet<BootTimer*> timers;
    return timers;
}

} // namespace

BootTimer::BootTimer(QObject* parent)
    : BootTimer(&BootTimer::bootClock, parent)
{ }

BootTimer::BootTimer(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) {
        qCWarning(lcBootTimer) << "no boot-clock timer; time asleep is caught up at wake-up only";
        m_fallback = new QTimer(this);
        m_fallback->setSingleShot(true);
        m_fallback->setTimerType(Qt::CoarseTimer);
        connect(m_fallback, &QTimer::timeout, this, &BootTimer::check);
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        quint64 expirations = 0;
        // The descriptor stays readable until its expiry count is read, so skipping this would
        // activate the notifier again and again. TFD_NONBLOCK ends the loop once nothing is left.
        while (::read(m_fd, &expirations, sizeof expirations) > 0) { }
        check();
    });
}

BootTimer::~BootTimer()
{
    {
        // checkAll() dereferences entries under this same lock, so the timer must leave the set
        // before its members go.
        const std::lock_guard guard(registryLock());
        registry().remove(this);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

std::chrono::nanoseconds BootTimer::bootClock()
{
    return std::chrono::nanoseconds(pomarel::Clock::systemElapsedNs());
}

void BootTimer::start(std::chrono::nanoseconds delay)
{
    m_deadline = m_clock() + std::max(delay, std::chrono::nanoseconds(0));
    {
        const std::lock_guard guard(registryLock());
        registry().insert(this);
    }
    arm(*m_deadline - m_clock());
}

void BootTimer::stop()
{
    m_deadline.reset();
    {
        const std::lock_guard guard(registryLock());
        registry().remove(this);
    }
    disarm();
}

void BootTimer::arm(std::chrono::nanoseconds remaining)
{
    // A zero time would disarm a timerfd: the shortest wait is 1 ns.
    remaining = std::max(remaining, std::chrono::nanoseconds(1));
    if (m_fallback) {
        // Rounded up, as 1.2 ms to 2 ms: rounding 0.2 ms down to 0 would fire at once and spin
        // through check() until the deadline.
        m_fallback->start(std::chrono::ceil<std::chrono::milliseconds>(remaining));
        return;
    }
    itimerspec spec {};
    // 2,500,000,000 ns becomes 2 s and 500,000,000 ns; the kernel refuses a nanosecond part of a
    // full second or more.
    spec.it_value.tv_sec = time_t(remaining.count() / 1'000'000'000);
    spec.it_value.tv_nsec = long(remaining.count() % 1'000'000'000);
    ::timerfd_settime(m_fd, 0, &spec, nullptr);
    m_notifier->setEnabled(true);
}

void BootTimer::disarm()
{
    if (m_fallback) {
        m_fallback->stop();
        return;
    }
    const itimerspec none {};
    ::timerfd_settime(m_fd, 0, &none, nullptr);
    m_notifier->setEnabled(false);
}

void BootTimer::check()
{
    if (!m_deadline)
        return;
    const std::chrono::nanoseconds now = m_clock();
    if (now < *m_deadline) {
        arm(*m_deadline - now);
        return;
    }
    // Stopped before the signal, so a slot may start the timer again or delete it; nothing here
    // touches the object afterwards.
    stop();
    Q_EMIT timeout();
}

void BootTimer::checkAll()
{
    // Collected under the lock but checked after its release: check() can call stop(), which takes
    // the same non-recursive mutex and would deadlock.
    QList<QPointer<BootTimer>> running;
    {
        const std::lock_guard guard(registryLock());
        for (BootTimer* timer : std::as_const(registry())) {
            if (timer->thread() == QThread::currentThread())
                running.append(timer);
        }
    }
    // A timeout may stop or delete other timers: each is looked at only while
    // it still exists.
    for (const QPointer<BootTimer>& timer : std::as_const(running)) {
        if (timer)
            timer->check();
    }
}

void BootTimer::singleShot(std::chrono::nanoseconds delay, QObject* context, std::function<void()> then)
{
    auto* timer = new BootTimer(context);
    connect(timer, &BootTimer::timeout, context, [timer, then = std::move(then)] {
        // Deleted later because the timer is still emitting its signal here.
        timer->deleteLater();
        then();
    });
    timer->start(delay);
}

} // namespace pomarel
