#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace pomarel {

// Keeps the computer from going to sleep for lack of user activity while a
// hold is taken.
class IdleSleepInhibitor {
public:
    // Called once, on the thread that asked, with the hold's id (never 0) when
    // the system granted it, or 0 when it refused or cannot be reached.
    using Done = std::function<void(std::uint32_t hold)>;

    virtual ~IdleSleepInhibitor() = default;
    // Asks for a hold, showing `reason` wherever the system lists holds. May
    // answer before it returns.
    virtual void acquire(const QString& reason, Done done) = 0;
    // Ends a granted hold; unknown ids are ignored.
    virtual void release(std::uint32_t hold) = 0;
};

// The hold on Linux: a logind "idle:sleep" block inhibitor taken over the
// system bus, held as long as its file descriptor is open. Without a system bus
// or logind every request is refused. Holds end when this object is destroyed.
class LogindIdleSleepInhibitor : public QObject, public IdleSleepInhibitor {
    Q_OBJECT
public:
    // Uses the system bus, connected at the first request.
    explicit LogindIdleSleepInhibitor(QObject* parent = nullptr);
    // Uses `bus` (tests pass a private bus with a logind of their own).
    explicit LogindIdleSleepInhibitor(QDBusConnection bus, QObject* parent = nullptr);
    ~LogindIdleSleepInhibitor() override;

    void acquire(const QString& reason, Done done) override;
    void release(std::uint32_t hold) override;

    // How long a request may wait for logind's answer.
    static constexpr int callTimeoutMs = 5000;

private:
    void report(const QString& problem);

    std::optional<QDBusConnection> m_bus;
    // The problem last logged; empty after a grant.
    QString m_problem;
    std::map<std::uint32_t, QDBusUnixFileDescriptor> m_holds;
    std::uint32_t m_nextHold = 1;
};

} // namespace pomarel
