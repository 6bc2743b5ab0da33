#include "Support/FullPanelFixture.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/kit/FocusRing.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/QuietButton.h"
#include "UI/panel/HeaderView.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// The panel as it hangs under the tray icon: a popup, which the toolkit
// closes on an Escape that reaches it.
class PanelKeyboard : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fixViewEnvironment(GetParam()); }

    void showAsPopup(FullPanelFixture& f)
    {
        f.panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        f.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel->isActiveWindow(); }, 10000));
    }

    // A key as the keyboard sends it: to the widget that has the focus.
    static void press(QWidget* fallback, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : fallback, Qt::Key(key), modifiers);
    }
};

} // namespace

// The stop card is modal: from the moment it is asked for (while it fades in
// too) Tab goes round its own buttons only, and Escape answers Cancel: the
// card goes, the panel stays, nothing is stopped, and the keyboard is back on
// the list.
TEST_P(PanelKeyboard, TheStopCardKeepsTheKeyboardAndEscapeCancelsIt)
{
    FullPanelFixture f;
    f.hold({FullPanelFixture::agent(4242, AgentKind::claude, AgentStatus::working)});
    showAsPopup(f);
    int stops = 0;
    f.panel->requestAgentStop(QStringLiteral("claude"), QStringLiteral("Will send SIGTERM."), [&] { ++stops; });
    QWidget* layer = f.panel->overlayView()->parentWidget();
    const auto onTheCard = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == layer || layer->isAncestorOf(focus));
    };
    // At once, before the card has faded in.
    for (int i = 0; i < 3; ++i) {
        press(f.panel.get(), Qt::Key_Tab);
        EXPECT_TRUE(onTheCard()) << i;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel->overlayView()->isVisible(); }, 10000));
    auto* buttons = f.panel->overlayView()->findChild<OverlayButtons*>();
    ASSERT_TRUE(buttons);
    QList<QWidget*> reached;
    for (int i = 0; i < 6; ++i) {
        press(f.panel.get(), Qt::Key_Tab);
        EXPECT_TRUE(onTheCard()) << i;
        reached.append(QApplication::focusWidget());
    }
    EXPECT_TRUE(reached.contains(buttons->cancelButton()));
    EXPECT_TRUE(reached.contains(buttons->confirmButton()));
    press(f.panel.get(), Qt::Key_Backtab);
    EXPECT_TRUE(onTheCard());

    press(f.panel.get(), Qt::Key_Escape);
    EXPECT_FALSE(f.panel->confirmation());
    EXPECT_TRUE(f.panel->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(stops, 0);
    QWidget* list = f.panel->tabContent(PanelTab::agents);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == list || list->isAncestorOf(focus));
    }, 10000));
    // A second Escape is the list's (and then the window's) again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.panel->isOverlayFading(); }, 10000));
}

// Ctrl+1 and Ctrl+2 switch the tabs, wherever the keyboard is in the panel;
// not while a card holds it.
TEST_P(PanelKeyboard, CtrlWithATabsNumberSwitchesToIt)
{
    FullPanelFixture f;
    showAsPopup(f);
    press(f.panel.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(f.panel->tab(), PanelTab::ports);
    press(f.panel.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(f.panel->tab(), PanelTab::agents);
    press(f.panel.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(f.panel->tab(), PanelTab::ports);
    f.panel->requestRecent();
    press(f.panel.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(f.panel->tab(), PanelTab::ports);
    f.panel->dismissRecent();
    press(f.panel.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(f.panel->tab(), PanelTab::agents);
}

// The panel's buttons take the keyboard: Tab reaches them, Space presses
// them, and they are ringed for a keyboard focus only.
TEST_P(PanelKeyboard, ButtonsAreReachedPressedAndRingedForTheKeyboardOnly)
{
    FullPanelFixture f;
    showAsPopup(f);
    int recent = 0;
    QObject::connect(f.panel.get(), &PanelView::overlayChanged, [&](PanelView::Overlay o) {
        recent += o == PanelView::Overlay::recent;
    });
    QuietButton* recentButton = nullptr;
    for (QuietButton* b : f.footer->findChildren<QuietButton*>())
        if (b->accessibleName() == QStringLiteral("Recent actions"))
            recentButton = b;
    ASSERT_TRUE(recentButton);
    for (int i = 0; i < 60 && QApplication::focusWidget() != recentButton; ++i)
        press(f.panel.get(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), recentButton);
    EXPECT_TRUE(FocusRing::shown(recentButton));
    press(f.panel.get(), Qt::Key_Space);
    EXPECT_EQ(recent, 1);
    f.panel->dismissRecent();

    auto* refresh = f.panel->header()->findChildren<QuietButton*>().value(0);
    ASSERT_TRUE(refresh);
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_FALSE(FocusRing::shown(refresh));
}

INSTANTIATE_TEST_SUITE_P(Motion, PanelKeyboard, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReduceMotion" : "WithMotion"; });
