/*
 * Checks how the detached panel keeps its window position, and the geometry that places panels on
 * screens and beside the tray icon. The first test runs the shared controller twice over one
 * settings file, discarding the window in between to imitate a relaunch. The other two call pure
 * placement functions with fixed rectangles, so they do not depend on the real screens.
 */
#include "UI/FloatingPanelController.h"

#include "Services/AppSettings.h"
#include "Support/PanelFakes.h"
#include "Support/TempHome.h"
#include "UI/PanelStatusButton.h"
#include "UI/PanelWindowAnchor.h"

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::FakePanelMonitor;
using pomarel::test::TempHome;

TEST(FloatingPanelController, RemembersItsFrameAcrossARelaunch)
{
    TempHome home;
    FakePanelMonitor monitor;
    const QString conf = home.file(QStringLiteral("Pomarel.conf"));
    auto& controller = FloatingPanelController::shared();
    // Replaced by a function that does nothing for the length of the test and cleared again at the
    // end, since the hook is static and would outlast it.
    PanelStatusButton::clickStatusButton = [] {};
    {
        QSettings defaults(conf, QSettings::IniFormat);
        AppSettings settings(&defaults);
        // The controller is shared by the whole process, so a window left by an earlier test is
        // dropped first.
        controller.discard();
        controller.toggleVisibility(); // before the models: nothing
        EXPECT_EQ(controller.window(), nullptr);

        int populated = 0;
        controller.setEnvironment({&monitor, &settings, nullptr, nullptr, [&](PanelView&) { ++populated; }});
        controller.show();
        ASSERT_TRUE(controller.isVisible());
        EXPECT_EQ(populated, 1);
        EXPECT_TRUE(settings.panelDetached());
        QWidget* window = controller.window();
        EXPECT_EQ(window->width(), PanelView::panelWidth);
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);

        window->move(40, 50);
        // The frame is not expected in the settings at once after a move, so the test waits up to
        // three seconds for its key.
        EXPECT_TRUE(QTest::qWaitFor([&] { return defaults.contains(FloatingPanelController::frameKey); }, 3000));

        // The hot key hides it without turning the detached setting off, and
        // shows it again.
        controller.toggleVisibility();
        EXPECT_FALSE(controller.isVisible());
        EXPECT_TRUE(settings.panelDetached());
        controller.toggleVisibility();
        EXPECT_TRUE(controller.isVisible());
        // Still one: hiding and showing again reuses the panel and does not fill it a second time.
        EXPECT_EQ(populated, 1);
        // Discarded inside the block, because the environment points to settings that are
        // destroyed when it ends.
        controller.discard();
    }
    // A fresh settings object on the same file: detached state and position can now come only from
    // what was stored.
    QSettings defaults(conf, QSettings::IniFormat);
    AppSettings settings(&defaults);
    EXPECT_TRUE(settings.panelDetached());
    controller.setEnvironment({&monitor, &settings, nullptr, nullptr, {}});
    controller.show();
    EXPECT_EQ(controller.window()->pos(), QPoint(40, 50));
    controller.discard();
    PanelStatusButton::clickStatusButton = nullptr;
}

TEST(FloatingPanelController, ClampsARestoredFrameToAVisibleScreen)
{
    // Two screens side by side. A frame from x 1100 to 1520 has 180 pixels on the first and 240 on
    // the second, so it moves to x 1280; one from 1000 has 280 on the first and ends at 1280 - 420
    // = 860. The fallback centres at (1280 - 420) / 2 = 430 and (800 - 600) / 2 = 100.
    const QList<QRect> screens {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    const QRect fallback = screens[0];
    struct Case {
        QRect frame;
        QPoint expected;
    } cases[] = {
        {{100, 100, 420, 600}, {100, 100}}, // inside: unchanged
        {{1100, 100, 420, 600}, {1280, 100}}, // mostly on the second screen
        {{1000, 100, 420, 600}, {860, 100}}, // mostly on the first
        {{5000, 5000, 420, 600}, {430, 100}}, // on no screen: centred on the first
        {{-300, -50, 420, 600}, {0, 0}},
        {{2900, 900, 420, 600}, {2780, 480}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatingPanelController::clampToScreens(c.frame, screens, fallback).topLeft(), c.expected)
            << c.frame.x() << "," << c.frame.y();
}

TEST(PanelWindowAnchor, HangsTwoPointsUnderTheIconOrAboveItAtTheBottom)
{
    const QRect screen(0, 24, 1280, 776);
    // The icon covers y 1 to 23, so two points below it is y 25.
    const QRect topIcon(1257, 1, 22, 22);
    // Grown content keeps the top where it belongs; x stays.
    EXPECT_EQ(PanelWindowAnchor::placement({900, 80, 420, 700}, topIcon, screen), QPoint(900, 25));
    // Within half a point: left alone.
    EXPECT_EQ(PanelWindowAnchor::placement({900, 25, 420, 700}, topIcon, screen), std::nullopt);
    const QRect bottomIcon(1257, 777, 22, 22);
    EXPECT_EQ(PanelWindowAnchor::placement({900, 10, 420, 600}, bottomIcon, QRect(0, 0, 1280, 776)),
        QPoint(900, 777 - 2 - 600));
    // An empty icon rectangle gives no anchor, and so no placement.
    EXPECT_EQ(PanelWindowAnchor::placement({900, 10, 420, 600}, QRect(), screen), std::nullopt);
}
