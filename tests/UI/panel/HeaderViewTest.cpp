#include "UI/panel/HeaderView.h"

#include "PomarelApp/PanelToggler.h"
#include "Services/Settings/AppSettings.h"
#include "Support/PaintCounter.h"
#include "Support/PanelFakes.h"
#include "Support/TempHome.h"
#include "UI/panel/FloatingPanelController.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/panel/PanelView.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/RollingNumber.h"
#include "UI/panel/PanelTabBar.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::FakePanelMonitor;
using pomarel::test::TempHome;

namespace {

// The attached panel as the tray icon shows it: a window the status button
// toggles.
class HeaderViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::instance().setReduceMotion(true);
        defaults = std::make_unique<QSettings>(home.file(QStringLiteral("Pomarel.conf")), QSettings::IniFormat);
        settings = std::make_unique<AppSettings>(defaults.get());
        FloatingPanelController::shared().discard();
        FloatingPanelController::shared().setEnvironment({&monitor, settings.get(), nullptr, nullptr, {}});
        attached = std::make_unique<QWidget>();
        attached->setAttribute(Qt::WA_DontShowOnScreen);
        panel = new PanelView(&monitor, false, attached.get());
        attached->setGeometry(800, 30, PanelView::panelWidth, 600);
        PanelStatusButton::clickStatusButton = [this] {
            ++clicks;
            attached->setVisible(!attached->isVisible());
        };
        attached->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        PanelStatusButton::clickStatusButton = nullptr;
        FloatingPanelController::shared().discard();
    }

    TempHome home;
    FakePanelMonitor monitor;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<QWidget> attached;
    PanelView* panel = nullptr;
    int clicks = 0;
};

} // namespace

TEST_F(HeaderViewTest, DragDownPastThirtyPointsDetachesOncePerDrag)
{
    HeaderView* header = panel->header();
    header->dragChanged({0, 12});
    header->dragChanged({4, 30}); // 30 itself does not detach
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(FloatingPanelController::shared().isVisible());

    header->dragChanged({15, 31});
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(attached->isVisible());
    ASSERT_TRUE(FloatingPanelController::shared().isVisible());
    EXPECT_TRUE(settings->panelDetached());
    // The floating window opens where the panel was, moved by the drag.
    EXPECT_EQ(FloatingPanelController::shared().panelFrame().topLeft(), QPoint(815, 61));
}

TEST_F(HeaderViewTest, RealMouseDragOnTheHeaderDetaches)
{
    HeaderView* header = panel->header();
    const QPoint start(60, 20);
    QTest::mousePress(header, Qt::LeftButton, {}, start);
    QTest::mouseMove(header, start + QPoint(0, 8));
    QTest::mouseMove(header, start + QPoint(0, 20));
    EXPECT_EQ(clicks, 0);
    QTest::mouseMove(header, start + QPoint(0, 40));
    QTest::mouseRelease(header, Qt::LeftButton, {}, start + QPoint(0, 40));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(FloatingPanelController::shared().isVisible());
}

TEST_F(HeaderViewTest, PinDetachesAtTheSameFrameAndReattaches)
{
    HeaderView* header = panel->header();
    EXPECT_EQ(header->pinButton()->symbol(), QStringLiteral("pin"));
    EXPECT_EQ(header->pinButton()->accessibleName(), QStringLiteral("Detach as a floating window"));
    EXPECT_EQ(header->refreshButton()->accessibleName(), QStringLiteral("Refresh"));
    EXPECT_TRUE(header->titleLabel()->toolTip().contains(QStringLiteral("Drag down to detach the panel")));

    header->pinButton()->click();
    EXPECT_EQ(clicks, 1);
    auto& floating = FloatingPanelController::shared();
    ASSERT_TRUE(floating.isVisible());
    EXPECT_EQ(floating.panelFrame().topLeft(), QPoint(800, 30));
    EXPECT_TRUE(settings->panelDetached());

    // The floating panel's own header: pin.slash, no drag hint, and a drag
    // never detaches anything.
    HeaderView* detachedHeader = floating.panel()->header();
    EXPECT_TRUE(detachedHeader->isDetached());
    EXPECT_EQ(detachedHeader->pinButton()->symbol(), QStringLiteral("pin.slash"));
    EXPECT_EQ(detachedHeader->pinButton()->accessibleName(), QStringLiteral("Attach to the menu bar"));
    EXPECT_TRUE(detachedHeader->titleLabel()->toolTip().isEmpty());
    detachedHeader->dragChanged({0, 200});
    EXPECT_EQ(clicks, 1);

    detachedHeader->pinButton()->click();
    EXPECT_FALSE(floating.isVisible());
    EXPECT_FALSE(settings->panelDetached());
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(attached->isVisible());
}

TEST_F(HeaderViewTest, WithoutATrayIconTheFloatingPanelHasNoPinAndStaysShown)
{
    PanelStatusButton::clickStatusButton = nullptr;
    auto& floating = FloatingPanelController::shared();
    floating.show();
    ASSERT_TRUE(floating.isVisible());
    EXPECT_FALSE(floating.panel()->header()->pinButton()->isVisibleTo(floating.window()));
    floating.toggleVisibility();
    EXPECT_TRUE(floating.isVisible());
}

TEST_F(HeaderViewTest, DetachBeforeTheModelsAreHandedOverOpensNothing)
{
    FloatingPanelController::shared().discard();
    panel->header()->dragChanged({0, 40});
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(FloatingPanelController::shared().isVisible());
    // The next drag may detach again.
    FloatingPanelController::shared().setEnvironment({&monitor, settings.get(), nullptr, nullptr, {}});
    attached->show();
    panel->header()->dragChanged({0, 40});
    EXPECT_TRUE(FloatingPanelController::shared().isVisible());
}

// A detached panel restored at launch is built before the tray icon is known:
// its pin appears when the icon comes (and goes with it), so the panel can
// always be attached again. With motion on as well as off.
TEST_F(HeaderViewTest, TheFloatingPanelsPinFollowsTheTrayIcon)
{
    for (const bool reduceMotion : {false, true}) {
        Theme::instance().setReduceMotion(reduceMotion);
        attached->hide();
        const std::function<void()> click = PanelStatusButton::clickStatusButton;
        PanelStatusButton::setButton(nullptr, nullptr);
        auto& floating = FloatingPanelController::shared();
        floating.discard();
        floating.setEnvironment({&monitor, settings.get(), nullptr, nullptr, {}});
        floating.show();
        ASSERT_TRUE(floating.isVisible());
        QuietButton* pin = floating.panel()->header()->pinButton();
        EXPECT_FALSE(pin->isVisibleTo(floating.window()));

        PanelStatusButton::setButton(click, [] { return QRect(1257, 1, 22, 22); });
        EXPECT_TRUE(pin->isVisibleTo(floating.window()));
        QTest::qWait(10);
        QTest::mouseClick(pin, Qt::LeftButton);
        EXPECT_FALSE(floating.isVisible());
        EXPECT_FALSE(settings->panelDetached());
        EXPECT_TRUE(attached->isVisible());

        PanelStatusButton::setButton(nullptr, nullptr);
        EXPECT_FALSE(pin->isVisibleTo(floating.window()));
        PanelStatusButton::clickStatusButton = click;
    }
}

// Closing the attached panel for a detach leaves the focus alone: the window
// a hot key remembered is forgotten first.
TEST_F(HeaderViewTest, DetachingForgetsTheWindowToHandTheFocusBackTo)
{
    QStringList order;
    const std::function<void()> click = PanelStatusButton::clickStatusButton;
    PanelStatusButton::clickStatusButton = [&] {
        order << (PanelToggler::handBack() ? QStringLiteral("click, hand back set") : QStringLiteral("click"));
        click();
    };
    PanelStatusButton::forgetHandBack = &PanelToggler::forgetHandBack;
    PanelToggler::Environment environment;
    environment.activeWindow = [] { return std::optional<quint32>(4242); };
    environment.activate = [&](quint32 window) {
        order << QStringLiteral("activate %1").arg(window);
        return true;
    };
    environment.isOwnWindow = [](quint32) { return false; };
    PanelToggler::setEnvironment(environment);
    attached->hide();
    PanelToggler::setButton(PanelToggler::Button {[&] { attached->show(); }, [&] { return attached.get(); }});
    const auto restore = qScopeGuard([] {
        PanelToggler::setButton(std::nullopt);
        PanelToggler::forgetHandBack();
        PanelStatusButton::forgetHandBack = nullptr;
    });

    // The hot key opened the panel while another program had the focus.
    ASSERT_TRUE(PanelToggler::toggle(true));
    ASSERT_EQ(PanelToggler::handBack(), std::optional<quint32>(4242));
    panel->header()->pinButton()->click();
    EXPECT_EQ(order, QStringList {QStringLiteral("click")});
    EXPECT_FALSE(PanelToggler::handBack());
    EXPECT_TRUE(FloatingPanelController::shared().isVisible());
}

// A count that changes rolls alone, the other count stays as drawn; a roll
// draws a frame only when its digits moved to another pixel row (the
// spring's long, creeping end, and its steps between rows, draw the same
// pixels again), and without motion the new count is drawn once.
TEST_F(HeaderViewTest, OnlyTheCountThatChangedRollsAndEachFrameMovesIt)
{
    PanelTabBar* bar = panel->header()->tabBar();
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion on" : "motion off");
        Theme::instance().setReduceMotion(!motion);
        monitor.setCounts(43, 33);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->countView(PanelTab::ports)->isRolling(); }, 10000));
        QTest::qWait(100);
        pomarel::test::PaintCounter paints(attached.get());
        monitor.setCounts(44, 33);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->countView(PanelTab::ports)->isRolling(); }, 10000));
        QTest::qWait(100);
        EXPECT_EQ(bar->count(PanelTab::ports), 44);
        EXPECT_EQ(paints.paintsOf(bar->countView(PanelTab::agents)), 0);
        const int frames = paints.paintsOf(bar->countView(PanelTab::ports));
        EXPECT_GE(frames, 1);
        // The digit travels some 12 px and fades in, its glyphs on whole
        // pixel rows: the frame it starts from, a frame for each row it moves
        // to, and the count at rest (a late timer on a busy machine may leave
        // the last row and the rest to two frames).
        const QWidget* count = bar->countView(PanelTab::ports);
        const int rows = int(std::lround(QFontMetricsF(count->font()).height() * 0.8 * count->devicePixelRatioF()));
        EXPECT_LE(frames, motion ? rows + 2 : 1);
    }
    Theme::instance().setReduceMotion(true);
}
