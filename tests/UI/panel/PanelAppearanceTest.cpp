#include "UI/panel/PanelAppearance.h"

#include "Platform/DesktopAppearance.h"
#include "Support/FullPanelFixture.h"
#include "Support/SettingsPortal.h"
#include "Support/UiKitRender.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

// The desktop's colour scheme, served by a settings portal on a bus of the
// test's own, switches the open panel between dark and light as it changes;
// the appearance setting overrides it, also live.
TEST(PanelAppearance, ThePortalAndTheSettingSwitchTheOpenPanelLive)
{
    PrivateSessionBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon could not start a private bus";
    FakeSettingsPortal portal;
    portal.values.insert(QStringLiteral("org.freedesktop.appearance/color-scheme"), uint(1));
    portal.values.insert(QStringLiteral("org.gnome.desktop.interface/enable-animations"), true);
    ASSERT_TRUE(portal.serve(bus.connect(QStringLiteral("desktop"))));
    DesktopAppearance desktop(bus.connect(QStringLiteral("app")));

    FullPanelFixture f;
    PanelAppearance follow(desktop, *f.settings);
    f.show();
    // What the panel shows at a spot of its plain background.
    auto background = [&] { return pixelAt(renderWidget(f.panel.get()), 200, 420); };
    const QColor dark = Palette::panel.resolve(ColorScheme::dark);
    const QColor light = Palette::panel.resolve(ColorScheme::light);
    auto shows = [&](const QColor& color) {
        return QTest::qWaitFor([&] { return near(background(), color, 3); }, 5000);
    };

    EXPECT_TRUE(shows(dark));
    saveToGallery(renderWidget(f.panel.get(), 2), QStringLiteral("panel-appearance-portal-dark"));
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2));
    EXPECT_TRUE(shows(light));
    EXPECT_EQ(Palette::footer.resolve(f.footer), Palette::footer.resolve(ColorScheme::light));
    saveToGallery(renderWidget(f.panel.get(), 2), QStringLiteral("panel-appearance-portal-light"));

    // The setting wins over the desktop, at once, and hands back to it.
    f.settings->setAppearance(AppAppearance::dark);
    EXPECT_TRUE(near(background(), dark, 3));
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(1));
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2));
    f.settings->setAppearance(AppAppearance::system);
    EXPECT_TRUE(shows(light));
    f.settings->setAppearance(AppAppearance::light);
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.colorScheme() == DesktopAppearance::Scheme::dark; }, 5000));
    EXPECT_TRUE(near(background(), light, 3));

    Theme::instance().setUserScheme(std::nullopt);
    Theme::instance().setDesktopScheme(std::nullopt);
}
