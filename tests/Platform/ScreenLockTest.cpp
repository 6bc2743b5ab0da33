/*
 * Checks the lock question against a fake logind that offers a session lookup and a session with a
 * lock hint. The question is asked on a background thread while the main thread, where the fakes
 * live, answers it.
 */
#include "Platform/ScreenLock.h"

#include "Platform/BackgroundTask.h"
#include "Support/BusDaemon.h"
#include "Support/SpawnedGroup.h"

#include <QDBusObjectPath>
#include <QFuture>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// logind's session lookup, as far as the lock question goes.
class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    // Every pid gets the same session, whose path must match the one the test registers for
    // FakeSession.
    QDBusObjectPath GetSessionByPID(quint32) { return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c1")); }
};

class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    // Set directly by the test without any change signal, so a new value is seen only by reading
    // the property again.
    bool locked = false;
    bool lockedHint() const { return locked; }
};

// Asks off the main thread, so the fake services can answer on it.
bool askLocked(const QDBusConnection& bus)
{
    QFuture<bool> answer = runInBackground([bus] { return ScreenLock::isLocked(bus); });
    EXPECT_TRUE(test::eventually([&] { return answer.isFinished(); }, 10000));
    // result() would block on an unfinished future, so running out of time gives false, next to
    // the failure already recorded.
    return answer.isFinished() && answer.result();
}

} // namespace

TEST(ScreenLockTest, AsksTheLoginSessionAndIsUnlockedWithoutLogind)
{
    test::BusDaemon bus;
    if (!bus.start())
        GTEST_SKIP() << "dbus-daemon could not start";
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("screenlock-client"));
    ASSERT_TRUE(client.isConnected());
    // No logind on the bus, and no bus at all: not locked.
    EXPECT_FALSE(askLocked(client));
    // No connection was opened under this name, so the object is an unconnected one.
    EXPECT_FALSE(askLocked(QDBusConnection(QStringLiteral("screenlock-nothing"))));

    QDBusConnection service = QDBusConnection::connectToBus(bus.address, QStringLiteral("screenlock-logind"));
    FakeManager manager;
    FakeSession session;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerObject(
        QStringLiteral("/org/freedesktop/login1/session/c1"), &session, QDBusConnection::ExportAllProperties));
    // Logind is now there and the hint is false; the same client must then see true once the flag
    // flips, so an earlier answer may not be reused.
    EXPECT_FALSE(askLocked(client));
    session.locked = true;
    EXPECT_TRUE(askLocked(client));

    QDBusConnection::disconnectFromBus(QStringLiteral("screenlock-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("screenlock-logind"));
}

#include "ScreenLockTest.moc"
