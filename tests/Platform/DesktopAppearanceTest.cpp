/*
 * Checks how the desktop's colour scheme and animation setting reach the program. The decoding of
 * a single portal value comes first, then the whole path over a private session bus, where a fake
 * portal serves values and announces changes. Answers arrive asynchronously, so the second test
 * waits with the event loop running, up to five seconds a step, instead of reading at once.
 */
#include "Platform/DesktopAppearance.h"

#include "Support/SettingsPortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

TEST(DesktopAppearance, ReadsThePortalsColorSchemeValues)
{
    using S = DesktopAppearance::Scheme;
    // The portal sends an unsigned number, 1 for dark and 2 for light. Zero, an unknown number, a
    // missing value and a value of another type all fall back to no preference.
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(uint(1))), S::dark);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(uint(2))), S::light);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(uint(0))), S::noPreference);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(uint(7))), S::noPreference);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant()), S::noPreference);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(QStringLiteral("dark"))), S::noPreference);
}

TEST(DesktopAppearance, FollowsTheSettingsPortalOnTheBus)
{
    // Declared first and therefore destroyed last, after the portal and the appearance objects
    // that use its connections.
    PrivateSessionBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon could not start a private bus";
    // The portal and the program get connections of their own, so they talk across the bus as two
    // programs would.
    QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));
    ASSERT_TRUE(desktop.isConnected());
    FakeSettingsPortal portal;
    // A key is the settings group and the name joined by a slash. Both values are in place before
    // the portal is served, so the first reads find them.
    portal.values.insert(QStringLiteral("org.freedesktop.appearance/color-scheme"), uint(1));
    portal.values.insert(QStringLiteral("org.gnome.desktop.interface/enable-animations"), true);
    ASSERT_TRUE(portal.serve(desktop));

    DesktopAppearance appearance(bus.connect(QStringLiteral("app")));
    QSignalSpy scheme(&appearance, &DesktopAppearance::colorSchemeChanged);
    QSignalSpy motion(&appearance, &DesktopAppearance::reduceMotionChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return appearance.colorScheme() == DesktopAppearance::Scheme::dark; }, 5000));
    // enable-animations has the opposite sense: true means that motion is not reduced.
    EXPECT_FALSE(appearance.reduceMotion());

    auto change = [&](const QString& group, const QString& key, const QVariant& value) {
        portal.change(group, key, value);
    };
    change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.colorScheme() == DesktopAppearance::Scheme::light; }, 5000));
    change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.reduceMotion(); }, 5000));
    // Dark and then light make at least two scheme signals. Motion signals once: the first answer,
    // animations on, matches the value it started with, and just the later change to off differs.
    EXPECT_GE(scheme.count(), 2);
    EXPECT_EQ(motion.count(), 1);

    // Made before the bus is wanted (while the program starts), it knows
    // nothing until it is told to follow the bus.
    DesktopAppearance later;
    EXPECT_EQ(later.colorScheme(), DesktopAppearance::Scheme::noPreference);
    // The portal now holds light and no animations. No further change is announced, so this object
    // has to ask for the current values.
    later.follow(bus.connect(QStringLiteral("later")));
    // The two settings are asked for apart, so their answers may come in
    // either order.
    EXPECT_TRUE(QTest::qWaitFor([&] { return later.colorScheme() == DesktopAppearance::Scheme::light; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return later.reduceMotion(); }, 5000));
}

