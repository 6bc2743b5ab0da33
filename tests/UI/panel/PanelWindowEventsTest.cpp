/*
 * Checks that showing, hiding or closing the window that holds a view becomes strictly alternating
 * show and hide callbacks, and that only an attached view also notifies the status button.
 */
#include "UI/panel/PanelWindowEvents.h"

#include "UI/panel/PanelStatusButton.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;

TEST(PanelWindowEvents, ReportsShowAndHideAlternatelyAndHandsBackOnlyWhenAttached)
{
    for (const bool attached : {true, false}) {
        int closes = 0;
        // This callback is shared by the whole class and captures a local of this pass, so it is
        // cleared before the pass ends.
        PanelStatusButton::onPanelDidClose = [&] { ++closes; };
        QStringList events;
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto* view = new QWidget(&window);
        new PanelWindowEvents(
            view, attached, [&] { events << QStringLiteral("show"); }, [&] { events << QStringLiteral("hide"); });
        EXPECT_TRUE(events.isEmpty());
        window.show();
        window.show();
        window.hide();
        // Closing reports once even though the window is still visible while it closes.
        window.show();
        window.close();
        window.hide();
        EXPECT_EQ(events, (QStringList {"show", "hide", "show", "hide"})) << attached;
        // Two showings ended, one by hide and one by close, so an attached view counts 2; the hide
        // after the close adds nothing.
        EXPECT_EQ(closes, attached ? 2 : 0);
        PanelStatusButton::onPanelDidClose = nullptr;
    }
}

TEST(PanelWindowEvents, FollowsTheViewIntoAnotherWindow)
{
    QStringList events;
    QWidget first;
    QWidget second;
    for (QWidget* w : {&first, &second})
        w->setAttribute(Qt::WA_DontShowOnScreen);
    auto* view = new QWidget(&first);
    new PanelWindowEvents(
        view, false, [&] { events << QStringLiteral("show"); }, [&] { events << QStringLiteral("hide"); });
    second.show();
    // The second window is already on screen, so the move alone has to report the show.
    view->setParent(&second);
    EXPECT_EQ(events, QStringList {"show"});
    // The view has left this window, so its show and hide must add nothing.
    first.show();
    first.hide();
    EXPECT_EQ(events, QStringList {"show"});
    second.hide();
    EXPECT_EQ(events, (QStringList {"show", "hide"}));
}
