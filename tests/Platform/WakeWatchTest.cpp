/*
 * Sends sleep signals over a private bus and counts what a WakeWatch makes of them. One connection
 * owns logind's service name, a second sends the same signal without owning it, and the watch
 * listens on a third. A second test gives the watch a connection that never opened.
 */
#include "Platform/WakeWatch.h"

#include "Support/BusDaemon.h"

#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

QDBusMessage prepareForSleep(bool sleeping)
{
    // The signal names no destination, so it is broadcast, and both senders' messages match in
    // path, interface and member. Only the sender tells them apart.
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(WakeWatch::path),
        QString::fromLatin1(WakeWatch::interface), QStringLiteral("PrepareForSleep"));
    // True announces that sleep is coming, false that the machine has woken.
    signal << sleeping;
    return signal;
}

} // namespace

TEST(WakeWatch, ReportsOnlyLogindsWakeUps)
{
    test::BusDaemon bus;
    if (!bus.start())
        GTEST_SKIP() << "dbus-daemon could not be started";
    QDBusConnection logind = QDBusConnection::connectToBus(bus.address, QStringLiteral("wake-logind"));
    QDBusConnection impostor = QDBusConnection::connectToBus(bus.address, QStringLiteral("wake-impostor"));
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("wake-client"));
    ASSERT_TRUE(logind.isConnected() && impostor.isConnected() && client.isConnected());
    ASSERT_TRUE(logind.registerService(QString::fromLatin1(WakeWatch::service)));

    WakeWatch watch(client);
    ASSERT_TRUE(watch.isWatching());
    QSignalSpy woke(&watch, &WakeWatch::woke);

    // Going to sleep is not a wake-up, and a signal from another sender is
    // not logind's.
    ASSERT_TRUE(logind.send(prepareForSleep(true)));
    ASSERT_TRUE(impostor.send(prepareForSleep(false)));
    ASSERT_TRUE(logind.send(prepareForSleep(false)));
    ASSERT_TRUE(woke.wait(10000));
    // The wait above ends at the first wake-up; this pause lets a wrongly accepted second one
    // arrive before the count.
    QTest::qWait(100);
    EXPECT_EQ(woke.count(), 1);
}

TEST(WakeWatch, WithoutABusSeesNothingAndFailsNothing)
{
    WakeWatch watch(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
    EXPECT_FALSE(watch.isWatching());
}
