/*
 * Turns each request to stay awake into an asynchronous Inhibit call to logind and keeps the
 * returned descriptor in a map under a numeric hold id. Without a connected bus acquire answers 0
 * before it returns; otherwise a watcher answers later from the event loop. release only has to
 * drop the map entry.
 */
#include "Platform/IdleSleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

namespace pomarel {

namespace {
Q_LOGGING_CATEGORY(lcKeepAwake, "pomarel.keepawake")

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

LogindIdleSleepInhibitor::LogindIdleSleepInhibitor(QObject* parent)
    : QObject(parent)
{ }

LogindIdleSleepInhibitor::LogindIdleSleepInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{ }

LogindIdleSleepInhibitor::~LogindIdleSleepInhibitor() = default;

void LogindIdleSleepInhibitor::acquire(const QString& reason, Done done)
{
    if (!m_bus)
        m_bus = QDBusConnection::systemBus();
    if (!m_bus->isConnected()) {
        report(QStringLiteral("no system bus; cannot keep the computer awake"));
        done(0);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("Pomarel") << reason << QStringLiteral("block");
    // Watcher and lambda are both tied to this object: if it is destroyed before logind answers,
    // done is not called.
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
            // A reply without a usable descriptor counts as a refusal too, since there would be
            // nothing to hold open.
            if (reply.isError() || !reply.value().isValid()) {
                report(QStringLiteral("logind refused the idle-sleep inhibitor: ") + reply.error().message());
                done(0);
                return;
            }
            // Forgetting the last problem lets the same one be logged again if it returns after
            // this grant.
            m_problem.clear();
            const std::uint32_t hold = m_nextHold++;
            // 0 means refusal to callers, so the counter skips it on wrapping: 4294967295 is
            // followed by 1.
            if (m_nextHold == 0)
                m_nextHold = 1;
            // Stored before done runs, so done may already release this id.
            m_holds.emplace(hold, reply.value());
            done(hold);
        });
}

void LogindIdleSleepInhibitor::report(const QString& problem)
{
    // Asked again at every pass while an agent works: a lasting condition is
    // logged once, and again only when it changed.
    if (problem == m_problem)
        return;
    m_problem = problem;
    qCInfo(lcKeepAwake).noquote() << problem;
}

void LogindIdleSleepInhibitor::release(std::uint32_t hold)
{
    // Closing the last copy of the descriptor ends logind's inhibitor.
    m_holds.erase(hold);
}

} // namespace pomarel
