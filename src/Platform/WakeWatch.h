#pragma once

#include <QDBusConnection>
#include <QObject>

namespace pomarel {

// Reports each time the computer wakes from sleep: logind's
// PrepareForSleep(false) on the system bus. Without a system bus or logind
// there are no wake events and nothing fails. Lives on the main thread; the
// signal arrives there.
class WakeWatch : public QObject {
    Q_OBJECT

public:
    static constexpr char service[] = "org.freedesktop.login1";
    static constexpr char path[] = "/org/freedesktop/login1";
    static constexpr char interface[] = "org.freedesktop.login1.Manager";

    explicit WakeWatch(const QDBusConnection& connection = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // Whether wake events can arrive (the bus is there and the watch is set).
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    QDBusConnection m_connection;
    bool m_watching = false;
};

} // namespace pomarel
