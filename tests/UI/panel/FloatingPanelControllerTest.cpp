#include "UI/panel/FloatingPanelController.h"

#include "Platform/WindowStates.h"
#include "Services/Settings/AppSettings.h"
#include "Support/PanelFakes.h"
#include "Support/PrivateXServer.h"
#include "Support/TempHome.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/panel/PanelWindowAnchor.h"
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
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
    PanelStatusButton::clickStatusButton = [] {};
    {
        QSettings defaults(conf, QSettings::IniFormat);
        AppSettings settings(&defaults);
        controller.discard();
        controller.toggleVisibility(); // before the models: nothing
        EXPECT_EQ(controller.window(), nullptr);

        int populated = 0;
        controller.setEnvironment({&monitor, &settings, nullptr, nullptr, [&](PanelView&) { ++populated; }});
        // Shown for want of a tray host, the floating window is no choice of
        // the user's: a later start under a tray host opens the tray panel.
        controller.show();
        ASSERT_TRUE(controller.isVisible());
        EXPECT_EQ(populated, 1);
        EXPECT_FALSE(settings.panelDetached());
        controller.detach();
        EXPECT_TRUE(controller.isVisible());
        EXPECT_TRUE(settings.panelDetached());
        QWidget* window = controller.window();
        EXPECT_EQ(controller.panelFrame().width(), PanelView::panelWidth);
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);

        window->move(QPoint(40, 50) - (controller.panelFrame().topLeft() - window->pos()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return defaults.contains(FloatingPanelController::frameKey); }, 3000));

        // The hot key hides it without turning the detached setting off, and
        // shows it again.
        controller.toggleVisibility();
        EXPECT_FALSE(controller.isVisible());
        EXPECT_TRUE(settings.panelDetached());
        controller.toggleVisibility();
        EXPECT_TRUE(controller.isVisible());
        EXPECT_EQ(populated, 1);
        controller.discard();
    }
    QSettings defaults(conf, QSettings::IniFormat);
    AppSettings settings(&defaults);
    EXPECT_TRUE(settings.panelDetached());
    controller.setEnvironment({&monitor, &settings, nullptr, nullptr, {}});
    controller.show();
    EXPECT_EQ(controller.panelFrame().topLeft(), QPoint(40, 50));
    controller.discard();
    PanelStatusButton::clickStatusButton = nullptr;
}

TEST(FloatingPanelController, ClampsARestoredFrameToAVisibleScreen)
{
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
    const QRect topIcon(1257, 1, 22, 22);
    // Grown content keeps the top where it belongs; x stays.
    EXPECT_EQ(PanelWindowAnchor::placement({900, 80, 420, 700}, topIcon, screen), QPoint(900, 25));
    // Within half a point: left alone.
    EXPECT_EQ(PanelWindowAnchor::placement({900, 25, 420, 700}, topIcon, screen), std::nullopt);
    const QRect bottomIcon(1257, 777, 22, 22);
    EXPECT_EQ(PanelWindowAnchor::placement({900, 10, 420, 600}, bottomIcon, QRect(0, 0, 1280, 776)),
        QPoint(900, 777 - 2 - 600));
    EXPECT_EQ(PanelWindowAnchor::placement({900, 10, 420, 600}, QRect(), screen), std::nullopt);
}

// Where windows are composited the floating window draws a soft shadow around
// the panel: darkest at the panel's edge, fading to nothing at the window's,
// cast a little downwards; in both schemes.
TEST(FloatingPanelController, DrawsASoftShadowAroundThePanel)
{
    TempHome home;
    FakePanelMonitor monitor;
    QSettings defaults(home.file(QStringLiteral("Pomarel.conf")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    auto& controller = FloatingPanelController::shared();
    int previousDarkness = 0;
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        controller.discard();
        controller.setEnvironment({&monitor, &settings, nullptr, nullptr, {}});
        controller.show();
        ASSERT_TRUE(controller.isVisible());
        QWidget* window = controller.window();
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        shot.save(home.file(QStringLiteral("floating-%1.png").arg(int(scheme))));
        const QRect panel = controller.panelFrame().translated(-window->pos());
        ASSERT_TRUE(QRect(QPoint(), window->size()).contains(panel));
        ASSERT_GT(window->height() - panel.bottom(), 8) << "no room for a shadow below the panel";
        ASSERT_GT(panel.left(), 8) << "no room for a shadow beside the panel";

        // Below the panel: fading out towards the window's edge.
        const int x = panel.center().x();
        int last = 256;
        for (int y = panel.bottom() + 1; y < window->height(); ++y) {
            const int alpha = qAlpha(shot.pixel(x, y));
            EXPECT_LE(alpha, last) << "at " << y;
            last = alpha;
        }
        const int darkest = qAlpha(shot.pixel(x, panel.bottom() + 1));
        EXPECT_GT(darkest, 30);
        EXPECT_LT(qAlpha(shot.pixel(x, window->height() - 1)), 4);
        // Beside it, lighter than below (the shadow is cast downwards), and
        // nothing in the window's corners.
        EXPECT_GT(qAlpha(shot.pixel(panel.left() - 1, panel.center().y())), 10);
        EXPECT_LT(qAlpha(shot.pixel(panel.left() - 8, panel.center().y())), qAlpha(shot.pixel(x, panel.bottom() + 8)));
        EXPECT_LT(qAlpha(shot.pixel(0, 0)), 4);
        // The panel itself is opaque.
        EXPECT_EQ(qAlpha(shot.pixel(panel.center())), 255);
        // The dark scheme casts the darker shadow.
        EXPECT_GT(darkest, previousDarkness);
        previousDarkness = darkest;
    }
    Theme::instance().setUserScheme(std::nullopt);
    controller.discard();
}

// On a composited X display the shadow is no place to click: the pointer
// there reaches what lies beneath, while the panel takes it.
TEST(FloatingPanelController, ThePointerPassesThroughTheShadow)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    for (const char* tool : {"/usr/bin/xcompmgr", "/usr/bin/xdotool"}) {
        if (!QFileInfo(QString::fromLatin1(tool)).isExecutable())
            GTEST_SKIP() << tool << " is not installed";
    }
    QProcess compositor;
    compositor.start(QStringLiteral("/usr/bin/xcompmgr"), QStringList {});
    ASSERT_TRUE(compositor.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        compositor.kill();
        compositor.waitForFinished(5000);
    });
    ASSERT_TRUE(QTest::qWaitFor([] { return WindowStates::isComposited(); }, 20000));

    TempHome home;
    FakePanelMonitor monitor;
    QSettings defaults(home.file(QStringLiteral("Pomarel.conf")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    auto& controller = FloatingPanelController::shared();
    controller.discard();
    controller.setEnvironment({&monitor, &settings, nullptr, nullptr, {}});
    controller.show();
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect panel = controller.panelFrame();
    ASSERT_GT(panel.left() - window->x(), 8) << "the window holds no shadow";

    const auto windowUnder = [](QPoint at) {
        QProcess::execute(QStringLiteral("/usr/bin/xdotool"),
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        QProcess query;
        query.start(QStringLiteral("/usr/bin/xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
        query.waitForFinished(10000);
        for (const QByteArray& line : query.readAllStandardOutput().split('\n')) {
            if (line.startsWith("WINDOW="))
                return line.mid(7).toULongLong();
        }
        return 0ull;
    };
    const auto own = quint64(window->winId());
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowUnder(panel.center()) == own; }, 10000));
    EXPECT_NE(windowUnder(QPoint(panel.left() - 6, panel.center().y())), own);
    EXPECT_NE(windowUnder(QPoint(panel.center().x(), panel.bottom() + 8)), own);
    controller.discard();
}
