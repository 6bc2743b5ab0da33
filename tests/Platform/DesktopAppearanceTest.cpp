#include "Platform/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// The settings portal as a desktop serves it, on a private bus: values are
// returned wrapped twice, as the portal's Read does.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QHash<QString, QVariant> values;

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(group + u'/' + key))));
    }
};

class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(5000) && m_daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    QDBusConnection connect(const QString& name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(address, name);
    }
    QString address;

private:
    QProcess m_daemon;
    QStringList m_names;
};

} // namespace

TEST(DesktopAppearance, ReadsThePortalsColorSchemeValues)
{
    using S = DesktopAppearance::Scheme;
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(uint(1))), S::dark);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(uint(2))), S::light);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(uint(0))), S::noPreference);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(uint(7))), S::noPreference);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant()), S::noPreference);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant(QStringLiteral("dark"))), S::noPreference);
}

TEST(DesktopAppearance, FollowsTheSettingsPortalOnTheBus)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon could not start a private bus";
    QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));
    ASSERT_TRUE(desktop.isConnected());
    FakePortal portal;
    portal.values.insert(QStringLiteral("org.freedesktop.appearance/color-scheme"), uint(1));
    portal.values.insert(QStringLiteral("org.gnome.desktop.interface/enable-animations"), true);
    ASSERT_TRUE(desktop.registerObject(
        QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    DesktopAppearance appearance(bus.connect(QStringLiteral("app")));
    QSignalSpy scheme(&appearance, &DesktopAppearance::colorSchemeChanged);
    QSignalSpy motion(&appearance, &DesktopAppearance::reduceMotionChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return appearance.colorScheme() == DesktopAppearance::Scheme::dark; }, 5000));
    EXPECT_FALSE(appearance.reduceMotion());

    auto change = [&](const QString& group, const QString& key, const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        desktop.send(signal);
    };
    change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.colorScheme() == DesktopAppearance::Scheme::light; }, 5000));
    change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.reduceMotion(); }, 5000));
    EXPECT_GE(scheme.count(), 2);
    EXPECT_EQ(motion.count(), 1);
}

#include "DesktopAppearanceTest.moc"
