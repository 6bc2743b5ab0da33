#include "Platform/TrayHostWatch.h"

#include "Platform/X11Connection.h"
#include "Support/PrivateBus.h"
#include "Support/PrivateXServer.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

// The tray selection's owner as the X server says now.
quint32 selectionOwner()
{
    xcb_connection_t* xcb = X11Connection::get();
    const xcb_atom_t selection = X11Connection::atom(xcb, "_NET_SYSTEM_TRAY_S0");
    xcb_get_selection_owner_reply_t* reply
        = xcb_get_selection_owner_reply(xcb, xcb_get_selection_owner(xcb, selection), nullptr);
    const quint32 owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

// On a real X server: a tray host that starts, and one that quits, is heard
// of as it happens, and the watch knows the window that owns the tray.
TEST(TrayHostWatchTest, HearsATrayHostComeAndGo)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    if (!QFileInfo(QStringLiteral("/usr/bin/trayer")).isExecutable())
        GTEST_SKIP() << "trayer is not installed";
    TrayHostWatch watch;
    ASSERT_TRUE(watch.isWatching());
    EXPECT_EQ(watch.owner(), 0u);
    QSignalSpy changed(&watch, &TrayHostWatch::changed);

    QProcess tray;
    tray.start(QStringLiteral("/usr/bin/trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
    ASSERT_TRUE(tray.waitForStarted(60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 60000));
    EXPECT_NE(watch.owner(), 0u);
    EXPECT_EQ(watch.owner(), selectionOwner());

    changed.clear();
    tray.kill();
    tray.waitForFinished(10000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 60000));
    EXPECT_EQ(watch.owner(), 0u);
    EXPECT_EQ(selectionOwner(), 0u);

    // A host that starts again is heard of again.
    changed.clear();
    QProcess again;
    again.start(QStringLiteral("/usr/bin/trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
    ASSERT_TRUE(again.waitForStarted(60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 60000));
    EXPECT_EQ(watch.owner(), selectionOwner());
    again.kill();
    again.waitForFinished(10000);
}

// On a session bus of its own: a status notifier watcher that takes its name,
// and one that lets it go, is heard of (where the tray's icons go over D-Bus).
TEST(TrayHostWatchTest, HearsAStatusNotifierWatcherComeAndGo)
{
    constexpr const char* marker = "POMAREL_TRAY_HOST_WATCH_BUS";
    POMAREL_RUN_ON_PRIVATE_BUS(marker);
    TrayHostWatch watch;
    ASSERT_TRUE(watch.isWatching());
    QSignalSpy changed(&watch, &TrayHostWatch::changed);
    // Another connection on the same bus plays the desktop's watcher.
    QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-host"));
    ASSERT_TRUE(host.isConnected());
    const QString name = QStringLiteral("org.kde.StatusNotifierWatcher");
    ASSERT_TRUE(host.registerService(name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 60000));
    changed.clear();
    ASSERT_TRUE(host.unregisterService(name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 60000));
    QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
}

} // namespace
} // namespace pomarel
