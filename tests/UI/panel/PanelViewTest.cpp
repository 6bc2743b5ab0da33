#include "UI/panel/PanelView.h"

#include "Support/PanelFakes.h"
#include "UI/panel/HeaderView.h"
#include "UI/panel/PanelTabBar.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/RollingNumber.h"
#include "UI/kit/SegmentButton.h"
#include "UI/kit/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::FakePanelMonitor;

namespace {

class PanelViewTest : public ::testing::Test {
protected:
    void SetUp() override { Theme::instance().setReduceMotion(true); }
    FakePanelMonitor monitor;
};

QWidget* labelled(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TEST_F(PanelViewTest, ReportsOpenAndCloseToTheMonitorOncePerShowing)
{
    {
        PanelView panel(&monitor);
        panel.setAttribute(Qt::WA_DontShowOnScreen);
        EXPECT_TRUE(monitor.openCalls.isEmpty());
        panel.show();
        panel.show();
        EXPECT_EQ(monitor.openCalls, QList<bool> {true});
        panel.hide();
        EXPECT_EQ(monitor.openCalls, (QList<bool> {true, false}));
        panel.show();
        EXPECT_EQ(monitor.openPanels, 1);
    }
    // Destroyed while shown: the monitor hears it closed.
    EXPECT_EQ(monitor.openCalls, (QList<bool> {true, false, true, false}));
    EXPECT_EQ(monitor.openPanels, 0);
}

TEST_F(PanelViewTest, APanelDestroyedWhileShownCallsNothingBackIntoItself)
{
    // A panel that is its own window closes that window only in QWidget's
    // destructor, when the panel's own state is already gone: the hiding
    // must not reset that state (its searches) any more.
    QObject receiver;
    int resets = 0;
    {
        PanelView panel(&monitor);
        panel.setAttribute(Qt::WA_DontShowOnScreen);
        QObject::connect(&panel, &PanelView::resetRequested, &receiver, [&resets] { ++resets; });
        panel.show();
        QApplication::processEvents();
        panel.setPortQuery(QStringLiteral("vite"));
    }
    EXPECT_EQ(resets, 0);
}

TEST_F(PanelViewTest, BothPresentationsOnScreenKeepThePanelOpenWhenOneHides)
{
    PanelView attached(&monitor, false);
    PanelView detached(&monitor, true);
    for (PanelView* p : {&attached, &detached}) {
        p->setAttribute(Qt::WA_DontShowOnScreen);
        p->show();
    }
    attached.hide();
    EXPECT_EQ(monitor.openPanels, 1);
}

TEST_F(PanelViewTest, StartsOnPortsAndSwitchesTabsWithLiveCounts)
{
    monitor.setCounts(3, 0);
    PanelView panel(&monitor);
    panel.setTabContent(PanelTab::ports, labelled(QStringLiteral("ports")));
    panel.setTabContent(PanelTab::agents, labelled(QStringLiteral("agents")));
    EXPECT_EQ(panel.tab(), PanelTab::ports);
    PanelTabBar* bar = panel.header()->tabBar();
    EXPECT_EQ(bar->count(PanelTab::ports), 3);
    EXPECT_EQ(bar->count(PanelTab::agents), 0);
    EXPECT_EQ(bar->countView(PanelTab::agents)->text(), QStringLiteral("0"));

    QSignalSpy tabs(&panel, &PanelView::tabChanged);
    // Clicking the selected tab changes nothing; the other one switches at once.
    bar->segment(PanelTab::ports)->click();
    EXPECT_EQ(tabs.count(), 0);
    bar->segment(PanelTab::agents)->click();
    EXPECT_EQ(panel.tab(), PanelTab::agents);
    EXPECT_EQ(tabs.count(), 1);
    EXPECT_TRUE(bar->segment(PanelTab::agents)->isOn());
    EXPECT_FALSE(bar->segment(PanelTab::ports)->isOn());
    EXPECT_EQ(panel.tabContent(PanelTab::agents)->isVisibleTo(&panel), true);
    EXPECT_EQ(panel.tabContent(PanelTab::ports)->isVisibleTo(&panel), false);

    // Counts follow the monitor whichever tab is selected.
    monitor.setCounts(5, 2);
    EXPECT_EQ(bar->count(PanelTab::ports), 5);
    EXPECT_EQ(bar->count(PanelTab::agents), 2);
    EXPECT_EQ(bar->segment(PanelTab::agents)->accessibleName(), QStringLiteral("Agents, 2"));
    EXPECT_FALSE(bar->countView(PanelTab::agents)->isRolling()); // Reduce Motion: at once

    Theme::instance().setReduceMotion(false);
    monitor.setCounts(6, 2);
    EXPECT_TRUE(bar->countView(PanelTab::ports)->isRolling());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->countView(PanelTab::ports)->isRolling(); }, 3000));
    Theme::instance().setReduceMotion(true);
}

TEST_F(PanelViewTest, OverlaysShowOneAtATimeByPriority)
{
    PanelView panel(&monitor);
    QList<PanelView::Overlay> made;
    panel.setOverlayFactory([&](PanelView&, PanelView::Overlay overlay) {
        made.append(overlay);
        return labelled(QStringLiteral("overlay"));
    });
    QSignalSpy keys(&panel, &PanelView::handlesKeysChanged);
    EXPECT_EQ(panel.overlay(), PanelView::Overlay::none);
    EXPECT_TRUE(panel.handlesKeys());

    panel.requestRecent();
    EXPECT_EQ(panel.overlay(), PanelView::Overlay::recent);
    EXPECT_FALSE(panel.handlesKeys());
    panel.requestCleanup();
    EXPECT_EQ(panel.overlay(), PanelView::Overlay::cleanup);
    bool stopped = false;
    panel.requestAgentStop(QStringLiteral("claude · api"), QStringLiteral("Sends SIGTERM"), [&] { stopped = true; });
    EXPECT_EQ(panel.overlay(), PanelView::Overlay::confirm);
    ASSERT_TRUE(panel.confirmation().has_value());
    EXPECT_EQ(panel.confirmation()->title, QStringLiteral("Stop claude · api?"));
    EXPECT_EQ(panel.confirmation()->message, QStringLiteral("Sends SIGTERM"));
    panel.confirmation()->action();
    EXPECT_TRUE(stopped);

    // A different confirmation replacing the shown one is shown anew.
    panel.confirm({QUuid::createUuid(), QStringLiteral("Stop node?"), QString(), [] {}});
    EXPECT_EQ(made,
        (QList<PanelView::Overlay> {PanelView::Overlay::recent, PanelView::Overlay::cleanup,
            PanelView::Overlay::confirm, PanelView::Overlay::confirm}));

    // Dismissing the top one lets the next requested one take over.
    panel.dismissConfirmation();
    EXPECT_EQ(panel.overlay(), PanelView::Overlay::cleanup);
    panel.dismissCleanup();
    EXPECT_EQ(panel.overlay(), PanelView::Overlay::recent);
    panel.dismissRecent();
    EXPECT_EQ(panel.overlay(), PanelView::Overlay::none);
    EXPECT_TRUE(panel.handlesKeys());
    EXPECT_EQ(keys.count(), 2);
    QApplication::processEvents();
    EXPECT_EQ(panel.overlayView(), nullptr);
}

// While an overlay shows, what lies behind it is out of reach of assistive
// technologies: the header, the tabs' content and the footer read as
// invisible and have no children; the overlay stays; all comes back after.
TEST_F(PanelViewTest, AnOverlayHidesThePanelBehindItFromAssistiveTechnologies)
{
    PanelView panel(&monitor);
    panel.setOverlayFactory([](PanelView&, PanelView::Overlay) { return labelled(QStringLiteral("overlay")); });
    panel.setTabContent(PanelTab::ports, labelled(QStringLiteral("ports")));
    // A footer of the program's own kind: a view holding its texts.
    auto* footer = new QWidget;
    (new QVBoxLayout(footer))->addWidget(labelled(QStringLiteral("footer")));
    panel.setFooter(footer);
    panel.show();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&panel);
    ASSERT_NE(root, nullptr);
    // The parts on screen behind any overlay, as assistive technologies see them.
    const auto behind = [&] {
        QList<QAccessibleInterface*> parts;
        for (int i = 0; i < root->childCount(); ++i) {
            QAccessibleInterface* part = root->child(i);
            const auto* widget = qobject_cast<QWidget*>(part->object());
            const QWidget* overlay = panel.overlayView();
            const bool isOverlay = overlay && (widget == overlay || widget == overlay->parentWidget());
            if (widget && widget->isVisible() && !isOverlay && widget->height() > 1)
                parts.append(part);
        }
        return parts;
    };
    ASSERT_GE(behind().size(), 3); // header, content, footer
    for (QAccessibleInterface* part : behind())
        EXPECT_FALSE(part->state().invisible);

    panel.requestAgentStop(QStringLiteral("claude · api"), QString(), [] {});
    ASSERT_NE(panel.overlayView(), nullptr);
    for (QAccessibleInterface* part : behind()) {
        SCOPED_TRACE(part->object()->metaObject()->className());
        EXPECT_TRUE(part->state().invisible);
        EXPECT_EQ(part->childCount(), 0);
    }
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(panel.overlayView())->state().invisible);

    panel.dismissConfirmation();
    for (QAccessibleInterface* part : behind())
        EXPECT_FALSE(part->state().invisible);
    // The header's parts are there again.
    EXPECT_GT(QAccessible::queryAccessibleInterface(panel.findChild<HeaderView*>())->childCount(), 0);
}

TEST_F(PanelViewTest, HidingTheWindowClearsSearchesButKeepsTabAndOverlays)
{
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* panel = new PanelView(&monitor, true, &window);
    QSignalSpy resets(panel, &PanelView::resetRequested);
    window.show();
    QApplication::processEvents();
    panel->setTab(PanelTab::agents);
    panel->setPortQuery(QStringLiteral("vite"));
    panel->setAgentQuery(QStringLiteral("claude"));
    panel->requestRecent();

    window.hide();
    EXPECT_EQ(panel->portQuery(), QString());
    EXPECT_EQ(panel->agentQuery(), QString());
    EXPECT_EQ(panel->closeCount(), 1);
    ASSERT_EQ(resets.count(), 1);
    EXPECT_EQ(resets.at(0).at(0).toLongLong(), 1);
    EXPECT_EQ(panel->tab(), PanelTab::agents);
    EXPECT_EQ(panel->overlay(), PanelView::Overlay::recent);

    // Shown and hidden again: one more reset, never two for one hiding.
    window.show();
    window.close();
    EXPECT_EQ(panel->closeCount(), 2);
    window.hide();
    EXPECT_EQ(panel->closeCount(), 2);
}

TEST_F(PanelViewTest, PortsFooterNamesTheLastRefreshOnceThereIsOne)
{
    PanelView panel(&monitor);
    EXPECT_EQ(panel.portsFooterText(), QString());
    monitor.updated = QDateTime(QDate(2026, 12, 16), QTime(14, 5, 9));
    const QString text = panel.portsFooterText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Updated "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("05:09"))) << text.toStdString();
    EXPECT_FALSE(text.contains(u'\n'));
}

TEST_F(PanelViewTest, RefreshAsksTheMonitor)
{
    PanelView panel(&monitor);
    panel.header()->refreshButton()->click();
    panel.header()->refreshButton()->click();
    EXPECT_EQ(monitor.refreshes, 2);
}

// A small repaint of the panel's background (a working dot's ring) draws the
// same pixels as the whole background does there, inside and at a corner.
TEST_F(PanelViewTest, APartOfTheBackgroundIsDrawnAsTheWhole)
{
    PanelView panel(&monitor);
    panel.resize(420, 300);
    const auto draw = [&](const QRegion& region) {
        QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The part lands at its own place in the picture.
        panel.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawWindowBackground);
        return image;
    };
    const QImage whole = draw(QRegion(panel.rect()));
    for (const QRect part : {QRect(40, 120, 19, 19), QRect(0, 0, 30, 30), QRect(401, 281, 19, 19)}) {
        const QImage drawn = draw(QRegion(part));
        EXPECT_EQ(drawn.copy(part), whole.copy(part)) << part.x() << "," << part.y();
        // Nothing outside the part.
        EXPECT_EQ(drawn.pixel(part.x() > 200 ? 0 : 419, part.y() > 150 ? 0 : 299), qRgba(0, 0, 0, 0));
    }
}
