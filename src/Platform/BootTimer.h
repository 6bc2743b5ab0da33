#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace pomarel {

// A single-shot timer on the boot clock (CLOCK_BOOTTIME), which keeps
// counting while the computer is suspended: a deadline that passes during a
// suspend fires at wake-up, where a QTimer's deadline would move later by the
// time spent asleep. The kernel wakes such a timer by itself (a timerfd on
// that clock); checkAll(), called when the computer wakes, checks every
// running timer against its clock again, for a timer that had to fall back
// on a clock that stops, and for clocks that tests set.
//
// Lives on the thread that made it; the timeout arrives there.
class BootTimer : public QObject {
    Q_OBJECT

public:
    // Nanoseconds on a clock that counts suspended time, never going back.
    using Clock = std::function<std::chrono::nanoseconds()>;

    explicit BootTimer(QObject* parent = nullptr);
    BootTimer(Clock clock, QObject* parent);
    ~BootTimer() override;

    // Starts (or starts again) the timer: it fires once `delay` has passed on
    // its clock.
    void start(std::chrono::nanoseconds delay);
    void stop();
    bool isActive() const { return m_deadline.has_value(); }
    // When it fires, on its clock; nothing while stopped.
    std::optional<std::chrono::nanoseconds> deadline() const { return m_deadline; }

    // Fires every running timer of the calling thread whose deadline its
    // clock has passed.
    static void checkAll();

    // Calls `then` once `delay` has passed on the boot clock, on `context`'s
    // thread, unless `context` is gone by then.
    static void singleShot(std::chrono::nanoseconds delay, QObject* context, std::function<void()> then);

    // The system's boot clock.
    static std::chrono::nanoseconds bootClock();

Q_SIGNALS:
    void timeout();

private:
    void arm(std::chrono::nanoseconds remaining);
    void disarm();
    void check();

    Clock m_clock;
    std::optional<std::chrono::nanoseconds> m_deadline;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    // Used only when the kernel gives no boot-clock timer.
    QTimer* m_fallback = nullptr;
};

} // namespace pomarel
