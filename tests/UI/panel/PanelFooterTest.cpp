#include "UI/panel/PanelFooter.h"

#include "Support/FullPanelFixture.h"
#include "Support/PaintCounter.h"
#include "Support/UiKitRender.h"
#include "UI/agents/AgentKeyHints.h"
#include "UI/agents/AgentsFooterMessage.h"
#include "UI/agents/AgentsHeader.h"
#include "UI/agents/AgentsTab.h"
#include "UI/agents/WaitSummaryView.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/ConfirmOverlay.h"
#include "UI/kit/KeyCap.h"
#include "UI/kit/KeyHint.h"
#include "UI/kit/LabelButton.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/Popover.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/RollingNumber.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/SymbolButton.h"
#include "UI/kit/SymbolView.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/panel/PanelView.h"
#include "UI/panel/RecentActionsOverlay.h"
#include "UI/ports/PortsPanel.h"
#include "UI/tabkit/UpdatedTime.h"

#include <QAccessible>
#include <QApplication>
#include <QScopeGuard>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;
using namespace pomarel::test;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// Today's waits: who waited how long, and who of them waits now.
WaitSnapshot waitsOf(const QList<std::tuple<qint32, QString, double, bool>>& agents)
{
    WaitSnapshot waits;
    for (const auto& [pid, label, seconds, now] : agents) {
        const ProcessKey member {pid, quint64(1700000000 + pid)};
        waits.today.insert(member, {label, seconds});
        if (now)
            waits.queue.append({member, label, QDateTime::currentDateTimeUtc().addSecs(-30)});
    }
    return waits;
}

QDateTime localTime(int h, int m, int s)
{
    return QDateTime(QDate(2026, 3, 4), QTime(h, m, s), Qt::LocalTime);
}

class PanelFooterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::instance().setReduceMotion(true);
        Theme::instance().setUserScheme(ColorScheme::light);
        // A clock of hours, minutes and seconds, as a British desktop shows it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
    void TearDown() override
    {
        Theme::instance().setUserScheme(std::nullopt);
        QLocale::setDefault(QLocale::system());
    }
};

} // namespace

// What the footer's line says, by priority: the filter, today's wait, the
// last refresh, nothing. Figures that are not real durations are left out.
TEST_F(PanelFooterTest, FooterMessageSaysFilterElseWaitElseRefreshTime)
{
    AgentsTabFixture f;
    const QDateTime at = localTime(14, 5, 9);
    struct Case {
        std::optional<AgentFilter> filter;
        int hidden;
        double waited;
        std::optional<QDateTime> updated;
        AgentsFooterMessage::Variant variant;
        QString text;
    };
    using V = AgentsFooterMessage::Variant;
    const QList<Case> cases {
        {AgentFilter::working, 3, 3600, at, V::filter, QStringLiteral("Filtered: working · 3 hidden")},
        {AgentFilter::idle, 0, 0, std::nullopt, V::filter, QStringLiteral("Filtered: idle · 0 hidden")},
        {std::nullopt, 0, 3600, at, V::waits, QStringLiteral("Waited for you today 1h 0m")},
        {std::nullopt, 0, 59.9, at, V::waits, QStringLiteral("Waited for you today 59s")},
        {std::nullopt, 0, 1, std::nullopt, V::waits, QStringLiteral("Waited for you today 1s")},
        {std::nullopt, 0, 0.9, at, V::updated, QStringLiteral("Updated 14:05:09")},
        {std::nullopt, 0, 0, std::nullopt, V::empty, QString()},
        {std::nullopt, 0, notANumber, at, V::updated, QStringLiteral("Updated 14:05:09")},
        {std::nullopt, 0, infinite, std::nullopt, V::empty, QString()},
        {std::nullopt, 0, 1e300, at, V::updated, QStringLiteral("Updated 14:05:09")},
    };
    for (const Case& c : cases) {
        AgentsFooterMessage message(*f.monitor, f.settings.get(), [] {});
        message.setState(c.filter, c.hidden, waitsOf({{11, QStringLiteral("claude"), c.waited, false}}), c.updated);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(message.variant(), c.variant);
        EXPECT_EQ(message.text(), c.text);
        if (c.filter) {
            // The state word stands out: semibold, green for working, ink2 for idle.
            EXPECT_EQ(message.filterWord()->color(), c.filter == AgentFilter::working ? Palette::green : Palette::ink2);
            EXPECT_EQ(message.filterWord()->font().weight(), QFont::DemiBold);
            EXPECT_EQ(message.hiddenNumber()->value(), c.hidden);
            EXPECT_EQ(message.clearButton()->accessibleName(), QStringLiteral("Clear filter"));
        }
    }
    EXPECT_EQ(WaitSummaryView::summaryText(notANumber), QString());
}

// A refresh that changes only the time of the last refresh lays nothing
// out: the footer's line keeps its size whatever the time's digits, and
// repaints the time alone.
TEST_F(PanelFooterTest, ANewRefreshTimeLaysNothingOut)
{
    AgentsTabFixture f;
    QWidget footer;
    auto* row = new QHBoxLayout(&footer);
    auto* message = new AgentsFooterMessage(*f.monitor, f.settings.get(), [] {});
    row->addWidget(message);
    row->addStretch(1);
    const WaitSnapshot none;
    message->setState(std::nullopt, 0, none, localTime(11, 11, 11));
    footer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&footer, 10000));
    QTest::qWait(50);
    const QSize size = message->size();
    for (const QDateTime& at : {localTime(10, 0, 0), localTime(14, 5, 9), localTime(11, 11, 11)}) {
        pomarel::test::PaintCounter paints(&footer);
        message->setState(std::nullopt, 0, none, at);
        QTest::qWait(50);
        SCOPED_TRACE(message->text().toStdString());
        EXPECT_EQ(message->text(), UpdatedTime::text(at));
        EXPECT_EQ(paints.layoutRequests(), 0);
        EXPECT_EQ(message->size(), size);
    }
}

// The wait summary's line, its jump button (present while someone waits,
// naming the jump hot key while it is on) and its popover: every agent that
// waited today, longest first, an amber dot for those waiting now (the full
// key: a restarted agent with the same pid is another agent).
TEST_F(PanelFooterTest, WaitSummaryJumpsAndListsEachAgentsWait)
{
    AgentsTabFixture f;
    f.show();
    AgentRow waiting = AgentsTabFixture::agent(21, AgentKind::claude, AgentStatus::waiting, QStringLiteral("api"));
    waiting.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%1"), {}});
    f.hold({waiting});

    WaitSummaryView view(*f.monitor, f.settings.get());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    WaitSnapshot waits = waitsOf({{21, QStringLiteral("claude · api"), 1200, true},
        {22, QStringLiteral("codex · web"), 3600, false}, {23, QStringLiteral("gemini"), 1200, false},
        {24, QStringLiteral("aider"), notANumber, false}});
    // The same pid, started again: another agent, not waiting now.
    waits.today.insert({21, 1}, {QStringLiteral("claude · old"), 10});
    waits.queue.first().member = {21, quint64(1700000021)};
    view.setWaits(waits);
    view.show();
    EXPECT_EQ(view.summaryButton()->toolTip(), QStringLiteral("Show each agent's wait"));

    f.settings->setJumpHotKeyEnabled(false);
    ASSERT_NE(view.jumpButton(), nullptr);
    EXPECT_TRUE(qobject_cast<SymbolView*>(view.jumpButton()->label()));
    EXPECT_EQ(view.jumpHelp(), QStringLiteral("Jump to the agent waiting longest"));
    f.settings->setJumpHotKeyEnabled(true);
    auto* cap = qobject_cast<KeyCap*>(view.jumpButton()->label());
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->key(), f.settings->jumpHotKey().display());
    EXPECT_EQ(view.jumpButton()->accessibleName(),
        QStringLiteral("Jump to the agent waiting longest (%1)").arg(f.settings->jumpHotKey().display()));
    QTest::mouseClick(view.jumpButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.jumps.size() == 1; }, 5000));

    QTest::mouseClick(view.summaryButton(), Qt::LeftButton);
    ASSERT_TRUE(view.showsDetails());
    ASSERT_NE(view.details(), nullptr);
    QStringList shown;
    QList<bool> now;
    for (const WaitDetails::Row& row : view.details()->shownRows()) {
        shown.append(row.label + u'=' + row.time);
        now.append(row.waitingNow);
    }
    EXPECT_EQ(shown,
        (QStringList {QStringLiteral("codex · web=1h 0m"), QStringLiteral("claude · api=20m"),
            QStringLiteral("gemini=20m"), QStringLiteral("claude · old=10s"), QStringLiteral("aider=—")}));
    EXPECT_EQ(now, (QList<bool> {false, true, false, false, false}));
    QList<StatusDot*> dots = view.details()->findChildren<StatusDot*>();
    ASSERT_EQ(dots.size(), 5);
    EXPECT_EQ(dots[1]->dotColor(), Palette::amber);
    EXPECT_EQ(dots[0]->dotColor(), Palette::line);
    EXPECT_EQ(view.details()->width(), WaitDetails::detailsWidth);
    saveToGallery(renderWidget(view.details()->window(), 2), QStringLiteral("agents-wait-details"));

    // The rows follow the monitor while the popover is open; nobody waiting
    // now takes the jump button away and leaves the total.
    waits.queue.clear();
    view.setWaits(waits);
    EXPECT_EQ(view.jumpButton(), nullptr);
    EXPECT_FALSE(view.details()->shownRows()[1].waitingNow);
    view.setShowsDetails(false);
    EXPECT_FALSE(view.showsDetails());
}

// A long day of waits: the popover stays on the screen with its title in
// sight, and its rows scroll; it follows new rows while open.
TEST_F(PanelFooterTest, WaitDetailsOfManyAgentsFitTheScreenAndScroll)
{
    AgentsTabFixture f;
    f.show();
    QList<std::tuple<qint32, QString, double, bool>> agents;
    for (int i = 0; i < 45; ++i)
        agents.append({100 + i, QStringLiteral("claude · project %1").arg(i), 60.0 * (i + 1), i % 3 == 0});

    QWidget host;
    auto* view = new WaitSummaryView(*f.monitor, f.settings.get(), &host);
    view->setWaits(waitsOf(agents));
    host.resize(380, 40);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const int hostTop : {area.bottom() - 60, area.top() + 20}) {
        SCOPED_TRACE(hostTop);
        host.move(area.left() + 20, hostTop);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(view->summaryButton(), Qt::LeftButton);
        ASSERT_TRUE(view->showsDetails());
        auto* popover = qobject_cast<Popover*>(view->details()->window());
        ASSERT_NE(popover, nullptr);
        EXPECT_TRUE(area.contains(popover->geometry()));
        // The title is in sight at the top, the rows scroll to the last one.
        const auto* title = view->details()->findChild<ThemeLabel*>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QStringLiteral("Waited today"));
        const QRect titleOnScreen(title->mapToGlobal(QPoint()), title->size());
        EXPECT_TRUE(popover->geometry().contains(titleOnScreen));
        saveToGallery(renderWidget(popover, 1), QStringLiteral("agents-wait-details-many"));
        QScrollBar* bar = popover->scrollArea()->verticalScrollBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_GT(bar->maximum(), 0);
        // The rows keep their full width beside the bar.
        EXPECT_EQ(view->details()->width(), WaitDetails::detailsWidth);
        EXPECT_GE(popover->scrollArea()->viewport()->width(), WaitDetails::detailsWidth);

        // Fewer rows while open: the popover shrinks to them and stops
        // scrolling.
        view->setWaits(waitsOf(agents.mid(0, 3)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 5000));
        EXPECT_TRUE(area.contains(popover->geometry()));
        view->setShowsDetails(false);
        view->setWaits(waitsOf(agents));
    }
}

// From the keyboard: Space or Return on the summary opens the popover, which
// a reader finds among the application's windows as the dialog "Waited
// today"; the keyboard goes into it, to the first agent's line, read with
// its time; Tab goes round the lines; Escape closes it and the keyboard is
// back on the summary.
TEST_F(PanelFooterTest, WaitPopoverIsReadAndTakesTheKeyboard)
{
    QAccessible::setActive(true);
    AccessibleRole::install();
    const auto quiet = qScopeGuard([] { QAccessible::setActive(false); });
    AgentsTabFixture f;
    QWidget host;
    auto* view = new WaitSummaryView(*f.monitor, f.settings.get(), &host);
    view->setWaits(waitsOf({{21, QStringLiteral("claude · api"), 1200, true}, {22, QStringLiteral("codex · web"), 3600, false},
        {23, QStringLiteral("gemini"), 60, false}}));
    host.resize(380, 40);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    auto windowsOfTheApplication = [] {
        QList<QObject*> windows;
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        for (int i = 0; i < application->childCount(); ++i)
            windows.append(application->child(i)->object());
        return windows;
    };

    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        view->summaryButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->summaryButton(), key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->showsDetails(); }, 5000));
        auto* popover = qobject_cast<Popover*>(view->details()->window());
        ASSERT_NE(popover, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowsOfTheApplication().contains(popover); }, 5000));
        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(popover);
        EXPECT_EQ(dialog->role(), QAccessible::Dialog);
        EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("Waited today"));
        QStringList heard;
        for (int i = 0; i < 4; ++i) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            ASSERT_TRUE(popover->isAncestorOf(focus));
            QAccessibleInterface* line = QAccessible::queryAccessibleInterface(focus);
            EXPECT_EQ(line->role(), QAccessible::ListItem);
            heard.append(line->text(QAccessible::Name));
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        if (key == Qt::Key_Space)
            saveToGallery(renderWidget(popover, 2), QStringLiteral("agents-wait-details-keyboard"));
        EXPECT_EQ(heard,
            (QStringList {QStringLiteral("codex · web, 1h 0m"), QStringLiteral("claude · api, 20m, waiting now"),
                QStringLiteral("gemini, 1m"), QStringLiteral("codex · web, 1h 0m")}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->showsDetails(); }, 5000));
        EXPECT_FALSE(windowsOfTheApplication().contains(popover));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view->summaryButton(); }, 5000));
    }
}

// The footer in the panel: the Ports tab's refresh time, or the Agents tab's
// line with its key hints; the cup while the computer is kept awake; the
// history button while history is kept; the recent actions overlay; Ctrl+,
// and Ctrl+Q wherever the focus is in the panel.
TEST_F(PanelFooterTest, FooterFollowsTheMonitorTheSettingsAndTheTabInFront)
{
    FullPanelFixture f;
    f.show();
    PanelFooter& footer = *f.footer;
    EXPECT_EQ(footer.height(), footer.sizeHint().height());
    EXPECT_TRUE(footer.keyHints()->isVisible());
    f.panel->setTab(PanelTab::ports);
    EXPECT_FALSE(footer.keyHints()->isVisible());
    // The refresh time, once there is one.
    const QFuture<void> pass = f.monitor->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pass.isFinished() && f.monitor->lastUpdated().has_value(); }, 20000));
    QApplication::processEvents();
    auto* updated = footer.leading()->findChild<ThemeLabel*>();
    ASSERT_NE(updated, nullptr);
    EXPECT_TRUE(updated->isVisible());
    EXPECT_EQ(updated->text(), UpdatedTime::text(f.monitor->lastUpdated()));
    EXPECT_TRUE(updated->text().startsWith(QStringLiteral("Updated ")));

    // The cup comes and goes with the monitor's keep-awake hold.
    EXPECT_FALSE(footer.keepAwakeGlyph()->isVisible());
    f.monitor->keepAwake().update(true);
    EXPECT_TRUE(f.monitor->isKeepingAwake());
    EXPECT_TRUE(footer.keepAwakeGlyph()->isVisible());
    EXPECT_EQ(footer.keepAwakeGlyph()->toolTip(), QStringLiteral("Keeping the computer awake while an agent works"));
    f.monitor->keepAwake().update(false);
    EXPECT_FALSE(footer.keepAwakeGlyph()->isVisible());

    // The history button follows the setting without reopening the panel.
    EXPECT_TRUE(footer.historyButton()->isVisible());
    f.settings->setHistoryEnabled(false);
    EXPECT_FALSE(footer.historyButton()->isVisible());
    EXPECT_TRUE(footer.recentButton()->isVisible());
    EXPECT_TRUE(footer.settingsButton()->isVisible());
    f.settings->setHistoryEnabled(true);
    EXPECT_TRUE(footer.historyButton()->isVisible());
    EXPECT_EQ(footer.historyButton()->accessibleName(), QStringLiteral("Usage history"));

    // Opening the history or the settings forgets where the focus would go
    // back, and asks the application to open the window.
    int forgotten = 0;
    PanelStatusButton::forgetHandBack = [&] { ++forgotten; };
    QSignalSpy history(&footer, &PanelFooter::historyRequested);
    QSignalSpy settingsOpened(&footer, &PanelFooter::settingsRequested);
    QTest::mouseClick(footer.historyButton(), Qt::LeftButton);
    EXPECT_EQ(history.size(), 1);
    QTest::mouseClick(footer.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsOpened.size(), 1);
    EXPECT_EQ(forgotten, 2);

    // Ctrl+, and Ctrl+Q from the list of either tab.
    int quits = 0;
    footer.quit = [&] { ++quits; };
    f.panel->activateWindow();
    QApplication::setActiveWindow(f.panel.get());
    for (PanelTab tab : {PanelTab::ports, PanelTab::agents}) {
        f.panel->setTab(tab);
        QWidget* list = tab == PanelTab::ports ? f.ports->list() : f.tab->list();
        QTest::keyClick(list, Qt::Key_Comma, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_Q, Qt::ControlModifier);
    }
    EXPECT_EQ(settingsOpened.size(), 3);
    EXPECT_EQ(quits, 2);
    PanelStatusButton::forgetHandBack = nullptr;

    // Recent actions opens its overlay over the panel; the footer stays.
    QTest::mouseClick(footer.recentButton(), Qt::LeftButton);
    EXPECT_EQ(f.panel->overlay(), PanelView::Overlay::recent);
    EXPECT_TRUE(qobject_cast<RecentActionsOverlay*>(f.panel->overlayView()));
    EXPECT_TRUE(footer.isVisible());
}

// On the Agents tab the footer's line follows the filter, the hidden count
// and the waits; its clear button clears the filter; the hints name the
// filtered keys.
TEST_F(PanelFooterTest, AgentsFooterLineFollowsFilterWaitsAndHints)
{
    FullPanelFixture f;
    f.show();
    const QList<AgentRow> agents {
        AgentsTabFixture::agent(31, AgentKind::claude, AgentStatus::working, QStringLiteral("api")),
        AgentsTabFixture::agent(32, AgentKind::codex, AgentStatus::idle, QStringLiteral("web")),
        AgentsTabFixture::agent(33, AgentKind::gemini, AgentStatus::idle, QStringLiteral("docs")),
        AgentsTabFixture::agent(34, AgentKind::aider, AgentStatus::idle, QStringLiteral("ops")),
    };
    f.hold(agents);
    f.monitor->setWaits(waitsOf({{31, QStringLiteral("claude · api"), 3600, false}}));
    QApplication::processEvents();
    AgentsFooterMessage* message = f.message();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Waited for you today 1h 0m"));
    EXPECT_EQ(AgentKeyHints::hints(false, true),
        (QList<AgentKeyHints::Hint> {{QStringLiteral("↑↓"), QStringLiteral("select")},
            {QStringLiteral("⏎"), QStringLiteral("open")}}));

    f.tab->setFilter(AgentFilter::working);
    QApplication::processEvents();
    EXPECT_EQ(message->text(), QStringLiteral("Filtered: working · 3 hidden"));
    EXPECT_TRUE(f.footer->keyHints()->isFiltered());
    EXPECT_EQ(AgentKeyHints::hints(true, true),
        (QList<AgentKeyHints::Hint> {{QStringLiteral("⏎"), QStringLiteral("open")},
            {QStringLiteral("esc"), QStringLiteral("clear")}}));
    saveToGallery(renderWidget(f.panel.get(), 2), QStringLiteral("panel-footer-filtered"));

    QTest::mouseClick(message->clearButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(f.tab->filter(), std::nullopt);
    EXPECT_EQ(message->text(), QStringLiteral("Waited for you today 1h 0m"));
    EXPECT_FALSE(f.footer->keyHints()->isFiltered());
}

// The key hints give up their words, then themselves, as the footer narrows;
// a long line on the leading side keeps its width.
TEST_F(PanelFooterTest, KeyHintsLoseTheirWordsThenVanishAsTheFooterNarrows)
{
    AgentsTabFixture f;
    PanelFooter footer(f.monitor.get(), f.settings.get());
    auto* leading = new ThemeLabel(QStringLiteral("Waited for you today 1h 0m"), Typography::small(), Palette::muted);
    leading->setFixedToIdeal(true);
    footer.setLeading(leading);
    footer.setShowsKeyHints(true);
    footer.show();
    AgentKeyHints* hints = footer.keyHints();
    const int labelled = hints->widthFor(AgentKeyHints::Look::labelled);
    const int bare = hints->widthFor(AgentKeyHints::Look::bare);
    ASSERT_GT(labelled, bare);

    QList<AgentKeyHints::Look> looks;
    for (int width = 700; width >= 300; width -= 10) {
        footer.resize(width, footer.sizeHint().height());
        QApplication::processEvents();
        if (looks.isEmpty() || looks.last() != hints->look())
            looks.append(hints->look());
        EXPECT_EQ(leading->width(), leading->sizeHint().width()) << width;
    }
    EXPECT_EQ(looks,
        (QList<AgentKeyHints::Look> {
            AgentKeyHints::Look::labelled, AgentKeyHints::Look::bare, AgentKeyHints::Look::none}));
    footer.resize(2000, footer.sizeHint().height());
    QApplication::processEvents();
    ASSERT_EQ(hints->look(), AgentKeyHints::Look::labelled);
    QStringList caps;
    for (KeyHint* hint : hints->shownHints())
        caps.append(hint->accessibleName());
    EXPECT_EQ(caps, (QStringList {QStringLiteral("↑↓ select"), QStringLiteral("⏎ open")}));
}

// A long footer line (today's wait with its jump key) never widens the
// panel past its width: the key hints give way instead.
TEST_F(PanelFooterTest, TheFooterKeepsThePanelsWidthWhileSomeoneWaits)
{
    FullPanelFixture f;
    f.show();
    f.hold({AgentsTabFixture::agent(41, AgentKind::claude, AgentStatus::waiting, QStringLiteral("api")),
        AgentsTabFixture::agent(42, AgentKind::claude, AgentStatus::idle, QStringLiteral("web"))});
    f.monitor->setWaits(waitsOf({{41, QStringLiteral("claude · api"), 7, true}}));
    QApplication::processEvents();
    ASSERT_NE(f.message(), nullptr);
    ASSERT_TRUE(f.message()->text().startsWith(QStringLiteral("Waited for you today")));
    EXPECT_EQ(f.panel->width(), PanelView::panelWidth);
    EXPECT_EQ(f.footer->width(), PanelView::panelWidth);
    const QRect quit = f.footer->quitButton()->geometry();
    EXPECT_LE(quit.right(), f.footer->width());
    EXPECT_NE(f.footer->keyHints()->look(), AgentKeyHints::Look::labelled);
}
