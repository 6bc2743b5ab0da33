/*
 * Drives the Agents tab of the panel as a user would and checks what the list, header, menus and
 * accessibility tree report back. Most tests build an AgentsTabFixture, call show(), and then feed
 * agent rows in through hold(), which stands for one refresh; the tab plans its list from them and
 * the test reads the resulting row views. Two tests use real child processes, so that signals and
 * their effect can be observed, while the others use made-up pids. Jumps to a terminal are
 * recorded by the fixture in its jumps list. Theme and the default locale are process-wide, so
 * tests that change them rely on them being set again or restored.
 */
#include "UI/agents/AgentsTab.h"

#include "Support/AgentsTabFixture.h"
#include "Support/SpawnedGroup.h"
#include "Support/UiKitRender.h"
#include "UI/agents/AgentGroupHeader.h"
#include "UI/agents/AgentRowView.h"
#include "UI/agents/AgentsHeader.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/ColumnHeaders.h"
#include "UI/kit/ConfirmOverlay.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/OverlayTitle.h"
#include "UI/kit/PanelButton.h"
#include "UI/tabkit/PanelEmptyState.h"
#include "UI/tabkit/SearchField.h"
#include "UI/agents/RosterBar.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QLocale>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Two waiting agents (the first, waiting longer, with a terminal), three
// working, two idle and one paused.
QList<AgentRow> scenarioAgents()
{
    // This row carries each field that the lead card prints: the question, the task title, the
    // place made of project, subpath and branch, and a terminal to open. Tests look it up by pid
    // 4101, so keep it first.
    AgentRow lead = AgentsTabFixture::agent(4101, AgentKind::claude, AgentStatus::waiting, QStringLiteral("billing"));
    lead.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/sock"), QStringLiteral("%3"), {}});
    lead.edit().waitingFor = QStringLiteral("approve the edit");
    lead.taskTitle = QStringLiteral("Refactor invoices");
    lead.edit().gitBranch = QStringLiteral("main");
    lead.edit().projectSubpath = QStringLiteral("api");
    lead.childCount = 3;
    // No terminal is set here on purpose: the click and Return tests use this row to show that a
    // row without one does not jump.
    AgentRow second = AgentsTabFixture::agent(4102, AgentKind::codex, AgentStatus::waiting, QStringLiteral("web"));
    QList<AgentRow> rows {lead, second};
    const QList<QPair<AgentStatus, QString>> others {
        {AgentStatus::working, QStringLiteral("billing")},
        {AgentStatus::working, QStringLiteral("web")},
        {AgentStatus::working, QStringLiteral("docs")},
        {AgentStatus::idle, QStringLiteral("infra")},
        {AgentStatus::idle, QStringLiteral("web")},
        {AgentStatus::paused, QStringLiteral("mobile")},
    };
    qint32 pid = 4200;
    for (const auto& [status, project] : others) {
        // The pid is raised before use, so the rows get 4201 to 4206. Odd pids become Gemini,
        // which gives exactly three of them (4201, 4203, 4205); the search test counts on that
        // number.
        ++pid;
        AgentRow row = AgentsTabFixture::agent(pid, pid % 2 ? AgentKind::gemini : AgentKind::claude, status, project);
        row.cpuPercent = status == AgentStatus::working ? 23.4 : 0.2;
        // Gives each row a different size: pid 4201 gets 11 × 48 = 528 MiB and pid 4206 gets 16 ×
        // 48 = 768 MiB. The cast to quint64 comes first so that the product is computed in 64 bits
        // and cannot overflow an int.
        row.memoryBytes = quint64(pid - 4190) * 48 * 1024 * 1024;
        row.childCount = 2;
        rows.append(row);
    }
    return rows;
}

// Puts the shared Theme into a known state for each test. Reduce Motion is on by default so that
// pulses and fades do not disturb checks and pictures; the pulse test turns it off for itself, and
// the next SetUp turns it on again even if that test stopped early. TearDown hands back the user
// scheme, since some tests leave it on dark.
class AgentsTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::instance().setReduceMotion(true);
        Theme::instance().setUserScheme(ColorScheme::light);
    }
    void TearDown() override { Theme::instance().setUserScheme(std::nullopt); }
};

} // namespace

TEST_F(AgentsTabTest, ScenarioShowsUrgentHeaderLeadCardWaitingRowAndOtherAgents)
{
    AgentsTabFixture f;
    f.show();
    // The second list gives the waiting times in seconds, in the order of the waiting agents: 300
    // for the lead, read below as "5m", and 45 for the second, which is under a minute and reads
    // "<1m".
    f.hold(scenarioAgents(), {300, 45});
    AgentsTab& tab = *f.tab;

    EXPECT_EQ(tab.header()->lineText(), QStringLiteral("2 agents waiting for you"));
    EXPECT_EQ(tab.header()->rosterBar()->barHeight(), 8);
    QStringList chips;
    for (QWidget* chip : tab.header()->legendChips())
        chips.append(chip->accessibleName());
    // The paused agent is counted with the idle ones: 2 idle + 1 paused = "3 idle". The waiting
    // chip has no ", filter" in its name, unlike the other two.
    EXPECT_EQ(chips, (QStringList {"2 waiting", "3 working, filter", "3 idle, filter"}));

    // The order of the views is part of what is tested: index 0 is the lead card, 1 the other
    // waiting row, 2 the section title, and the plain lines start at 3.
    const QList<QWidget*> views = tab.listViews();
    auto* lead = qobject_cast<AgentRowView*>(views.value(0));
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(lead->role(), AgentRole::lead);
    EXPECT_EQ(lead->agent().pid, 4101);
    EXPECT_EQ(lead->waited(), QStringLiteral("5m"));
    // The question joins what the agent waits for with its task title, and raises the first
    // letter: "approve the edit" becomes "Approve the edit".
    EXPECT_EQ(AgentRowView::question(lead->agent()), QStringLiteral("Approve the edit · Refactor invoices"));
    EXPECT_EQ(AgentRowView::place(lead->agent(), {}), QStringLiteral("billing › api · main"));
    auto* open = qobject_cast<PanelButton*>(lead->openButton());
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    // Only the start is compared here; the full text and the separate key are checked in the
    // scroll bar and open key test.
    EXPECT_TRUE(open->text().startsWith(QStringLiteral("Open terminal")));

    auto* waiting = qobject_cast<AgentRowView*>(views.value(1));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->role(), AgentRole::waiting);
    EXPECT_EQ(waiting->waited(), QStringLiteral("<1m"));

    auto* section = views.value(2)->findChild<SectionLabel*>();
    ASSERT_NE(section, nullptr);
    // Compared in lower case, so the check does not depend on how the title is capitalised for
    // display.
    EXPECT_EQ(section->title()->text().toLower(), QStringLiteral("other agents"));
    ASSERT_NE(section->columns(), nullptr);
    // The expected text is made by the same formatter from the plan's own totals, so this checks
    // that the column title shows the total, not how a percentage is written.
    EXPECT_EQ(section->columns()->cpuLabel()->text(), ColumnHeaders::cpuValue(tab.plan().totals.cpuPercent));
    int lines = 0;
    for (QWidget* view : views) {
        if (auto* row = qobject_cast<AgentRowView*>(view); row && row->role() == AgentRole::line)
            ++lines;
    }
    // Three working, two idle and one paused agent; the two waiting ones have the roles lead and
    // waiting and are not counted.
    EXPECT_EQ(lines, 6);

    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        // Lets the widgets take the new scheme before the picture is made. The loop ends on dark,
        // so the hover picture further down is drawn in dark too.
        QApplication::processEvents();
        saveToGallery(renderWidget(f.panel.get()),
            QStringLiteral("AgentsTab-scenario-%1").arg(scheme == ColorScheme::light ? "light" : "dark"));
    }

    // A hovered line slides its figures out and its buttons in.
    auto* hovered = qobject_cast<AgentRowView*>(views.value(4));
    ASSERT_NE(hovered, nullptr);
    hovered->setHovering(true);
    // isVisibleTo() asks whether the widget would show if the row does, so the result does not
    // hang on the state of the windows above it.
    EXPECT_TRUE(hovered->actions()->isVisibleTo(hovered));
    EXPECT_FALSE(hovered->resting()->isVisibleTo(hovered));
    saveToGallery(renderWidget(f.panel.get()), QStringLiteral("AgentsTab-hover"));
}

TEST_F(AgentsTabTest, ClicksAndKeysJumpAndMoveOverAgentEntriesOnly)
{
    AgentsTabFixture f;
    f.show();
    f.hold(scenarioAgents(), {300, 45});
    AgentsTab& tab = *f.tab;
    // scenarioAgents() builds fresh rows at each call. That works for lookups because member()
    // identifies an agent by its values, not by the address of the row.
    const TerminalLocator leadTerminal = *scenarioAgents().first().terminal();

    // A click on the lead card's free space jumps to its terminal; one on a
    // row without a terminal does nothing.
    AgentRowView* lead = tab.rowView(scenarioAgents()[0].member());
    // The point is half way across and near the top edge, away from the card's buttons, so the
    // click reaches the card itself.
    QTest::mouseClick(lead, Qt::LeftButton, {}, QPoint(lead->width() / 2, 12));
    QApplication::processEvents();
    EXPECT_EQ(f.jumps, QList<TerminalLocator> {leadTerminal});
    AgentRowView* waiting = tab.rowView(scenarioAgents()[1].member());
    QTest::mouseClick(waiting, Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(f.jumps.size(), 1);

    // Return with nothing selected takes the lead agent; a held Return does
    // not jump once per repeat.
    tab.reset();
    QApplication::processEvents();
    QTest::keyClick(tab.list(), Qt::Key_Return);
    // The last argument marks the event as an auto-repeat, which QTest::keyClick() cannot produce.
    // The count must go from 1 to 2 for the real press and stay there for the repeat.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(tab.list(), &repeat);
    QApplication::processEvents();
    EXPECT_EQ(f.jumps.size(), 2);
    // Nor in the search field.
    tab.reset();
    QApplication::processEvents();
    QWidget* field = tab.searchField()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    // Three repeats follow one real press in the field, so a handler that ignored the auto-repeat
    // mark would give 6 jumps here instead of 3.
    for (int i = 0; i < 3; ++i) {
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(field, &held);
    }
    QApplication::processEvents();
    EXPECT_EQ(f.jumps.size(), 3);

    // Down walks the agent entries and skips the section title; it stops at
    // the ends, and Up from nothing takes the last.
    QList<qint32> walked;
    // There are eight agents and ten presses, so the last two presses happen at the end of the
    // list and must leave the selection on the last agent. Wrapping round would put 4102 at the
    // end of walked.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(tab.list(), Qt::Key_Down);
        walked.append(tab.selection()->agentMember()->pid);
    }
    // The third entry is read from the plan rather than written as a pid, because the order of the
    // other agents is the plan's business. What matters is that the step from 4102 lands on an
    // agent and not on the title between them.
    EXPECT_EQ(walked.mid(0, 3), (QList<qint32> {4101, 4102, tab.plan().selectableIDs()[2].agentMember()->pid}));
    EXPECT_EQ(walked.last(), tab.plan().selectableIDs().last().agentMember()->pid);
    EXPECT_TRUE(tab.rowView(*tab.selection()->agentMember())->isSelected());
    // The waiting agent has no terminal: Return does nothing and is not handled.
    tab.reset();
    QApplication::processEvents();
    QTest::keyClick(tab.list(), Qt::Key_Down);
    QTest::keyClick(tab.list(), Qt::Key_Down);
    // Two presses of Down from an empty selection reach 4102, the row without a terminal. The
    // false result tells the caller that the key was not used.
    EXPECT_FALSE(tab.openSelected());
    // Escape clears the selection, then has nothing left to clear.
    EXPECT_TRUE(tab.clear());
    EXPECT_FALSE(tab.selection().has_value());
    EXPECT_FALSE(tab.clear());
    tab.reset();
    QApplication::processEvents();
    QTest::keyClick(tab.list(), Qt::Key_Up);
    EXPECT_EQ(*tab.selection(), tab.plan().selectableIDs().last());
}

TEST_F(AgentsTabTest, StopAsksFirstAndOnlyTheConfirmButtonStopsTheProcessOnce)
{
    // A real process is needed because this test checks that a signal arrives, or does not. Its
    // 300 seconds are far longer than the test, so its end can be put down to the stop.
    SpawnedGroup process({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ASSERT_TRUE(process.started());
    // Waits until the process can be read from the system, since the row below is built from its
    // live pid.
    ASSERT_TRUE(eventually([&] { return processState(process.pid()) != 0; }));
    AgentsTabFixture f;
    f.show();
    AgentRow row = AgentsTabFixture::liveAgent(process.pid(), AgentKind::claude, AgentStatus::waiting, "shop");
    f.hold({row}, {120});
    AgentRowView* view = f.tab->rowView(row.member());
    ASSERT_NE(view, nullptr);

    // Presses the row's stop control and returns the confirmation now shown. The cast gives null
    // when there is no overlay or one of another type, and the callers check for that.
    auto askToStop = [&] {
        qobject_cast<QAbstractButton*>(view->stopControl())->click();
        QApplication::processEvents();
        return qobject_cast<ConfirmOverlay*>(f.panel->overlayView());
    };
    // Cancel, Escape and a click beside the card close the card; nothing stops.
    for (int way = 0; way < 3; ++way) {
        ConfirmOverlay* overlay = askToStop();
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->title()->text(), QStringLiteral("Stop Claude Code · shop?"));
        // The message names the processes that would be signalled, with the live pid filled in, so
        // the text is tied to this run's process.
        EXPECT_EQ(overlay->message()->text(),
            QStringLiteral(
                "Will send SIGTERM to 1 process: sleep (%1).\n\nReopen the session later with: claude --resume")
                .arg(process.pid()));
        // The tab remembers which agent the open question is about. This is what lets it withdraw
        // the question when that agent goes away.
        EXPECT_EQ(f.tab->pendingStop(), row.member());
        if (way == 0)
            overlay->buttons()->cancelButton()->click();
        else if (way == 1)
            QTest::keyClick(overlay, Qt::Key_Escape);
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(4, 4));
        QApplication::processEvents();
        EXPECT_EQ(f.panel->overlay(), PanelView::Overlay::none) << way;
    }
    // A signal sent by mistake would need a moment to take effect; without this pause the process
    // could still look alive just after it.
    QTest::qWait(50);
    EXPECT_TRUE(isAlive(process.pid()));
    EXPECT_TRUE(f.monitor->recentActions().entries.isEmpty());

    ConfirmOverlay* overlay = askToStop();
    ASSERT_NE(overlay, nullptr);
    overlay->buttons()->confirmButton()->click();
    // Checked without processing events first: the overlay has to close within the click itself,
    // which leaves no open button for a second click.
    EXPECT_EQ(f.panel->overlay(), PanelView::Overlay::none);
    EXPECT_TRUE(eventually([&] { return !isAlive(process.pid()); }));
    EXPECT_TRUE(eventually([&] { return f.monitor->recentActions().entries.size() == 1; }));
    // The first wait ends as soon as one entry exists. This pause gives a second stop time to be
    // recorded, so that the count of 1 really means once.
    QTest::qWait(50);
    EXPECT_EQ(f.monitor->recentActions().entries.size(), 1);
}

TEST_F(AgentsTabTest, PendingStopIsDroppedWhenTheAgentEndsOrThePanelHides)
{
    AgentsTabFixture f;
    f.show();
    const AgentRow row = AgentsTabFixture::agent(5001, AgentKind::codex, AgentStatus::working, "api");
    f.hold({row});
    // Opens the confirmation directly, without a click on the row. The list holds the process
    // names that the message shows.
    f.tab->requestStop({row, {QStringLiteral("codex (5001)")}});
    EXPECT_EQ(f.panel->overlay(), PanelView::Overlay::confirm);
    // A refresh without the agent stands for its end, and the question about it must go with it.
    f.hold({});
    EXPECT_EQ(f.panel->overlay(), PanelView::Overlay::none);

    f.hold({row});
    f.tab->requestStop({row, {QStringLiteral("codex (5001)")}});
    // The same pid started again is another process: the confirmation goes.
    AgentRow restarted = row;
    // The start time is part of an agent's identity. With pid 5001 unchanged and startSec 7
    // higher, a confirmation kept open would stop a process the user was not asked about.
    restarted.startSec += 7;
    f.hold({restarted});
    EXPECT_EQ(f.panel->overlay(), PanelView::Overlay::none);

    f.tab->requestStop({restarted, {QStringLiteral("codex (5001)")}});
    // The third way out does not involve the agents at all: resetting the panel for its next
    // opening also drops the question, so it cannot greet the user later.
    f.panel->resetForNextOpen();
    EXPECT_EQ(f.panel->overlay(), PanelView::Overlay::none);
}

// Two separate stories: a process that ignores SIGTERM leads to the Force button, and a failed
// jump leads to an error line. The second hold() replaces the row of the first.
TEST_F(AgentsTabTest, StubbornProcessOffersForceAndAFailedJumpShowsARedLineUntilClicked)
{
    SpawnedGroup stubborn(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 300")});
    ASSERT_TRUE(stubborn.started());
    ASSERT_TRUE(eventually([&] { return processState(stubborn.pid()) == 'S'; }));
    QTest::qWait(100); // the shell has set its trap and become sleep
    AgentsTabFixture f;
    f.show();
    AgentRow row = AgentsTabFixture::liveAgent(stubborn.pid(), AgentKind::aider, AgentStatus::working, "legacy");
    row.edit().terminal = TerminalLocator(TerminalLocator::App {QStringLiteral("kitty")});
    f.hold({row});
    // The false asks for the ordinary stop, not the forced one. It goes to the monitor directly,
    // since the confirmation has its own test.
    f.monitor->stop(row, false);
    // NeedsForce appears once the monitor finds the process still there after the ordinary stop,
    // so the test has to wait for it.
    ASSERT_TRUE(eventually([&] {
        const auto state = f.monitor->agentState(row);
        return state && state->kind == KillState::Kind::NeedsForce;
    }));
    AgentRowView* view = f.tab->rowView(row.member());
    auto* force = qobject_cast<PanelButton*>(view->stopControl());
    ASSERT_NE(force, nullptr);
    // The same stopControl() that asked to stop before now returns a button reading "Force"; the
    // view decides this from the agent's state.
    EXPECT_EQ(force->text(), QStringLiteral("Force"));
    EXPECT_TRUE(view->actions()->isVisible()); // in view without hover
    QStringList menu;
    for (const auto& entry : view->menuEntries())
        menu.append(entry.text);
    EXPECT_TRUE(menu.contains(QStringLiteral("Force")));
    force->click();
    // The process ignores SIGTERM, so its end shows that the button sent something stronger. No
    // confirmation is answered on the way.
    EXPECT_TRUE(eventually([&] { return !isAlive(stubborn.pid()); }));

    // A jump that fails leaves its reason under the row; a click dismisses it.
    AgentRow other = AgentsTabFixture::agent(5002, AgentKind::claude, AgentStatus::idle, "site");
    other.edit().terminal = TerminalLocator(TerminalLocator::App {QStringLiteral("kitty")});
    f.hold({other});
    // Makes the fixture's next jumps fail with this text, which must reach the row unchanged.
    f.jumpError = QStringLiteral("kitty is not running");
    f.tab->rowView(other.member())->openTerminal();
    // The result of a jump comes back later, so the row is looked up again on each try instead of
    // keeping a pointer to it.
    ASSERT_TRUE(eventually([&] { return f.tab->rowView(other.member())->errorLine() != nullptr; }));
    AgentRowView* failed = f.tab->rowView(other.member());
    EXPECT_EQ(static_cast<ThemeLabel*>(failed->errorLine())->text(), QStringLiteral("kitty is not running"));
    EXPECT_TRUE(failed->accessibilityLabel().endsWith(QStringLiteral(", kitty is not running")));
    QTest::mouseClick(failed->errorLine(), Qt::LeftButton, {}, QPoint(4, 4));
    QApplication::processEvents();
    EXPECT_FALSE(f.monitor->agentState(other).has_value());
    EXPECT_EQ(failed->errorLine(), nullptr);
    // The failed attempt counts as one jump. Still 1 after the click on the error line means that
    // this click only dismisses the message and does not fall through to the row and try again.
    EXPECT_TRUE(f.jumps.size() == 1);
}

TEST_F(AgentsTabTest, ContextMenuFollowsTheAgentAndCopiesItsPid)
{
    AgentsTabFixture f;
    f.show();
    AgentRow paused = AgentsTabFixture::agent(4242, AgentKind::claude, AgentStatus::paused, "shop");
    // A folder that exists, so that the menu has something to show in the file manager; the bare
    // row has no folder and must lack that entry.
    paused.edit().cwd = f.home.path();
    paused.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%1"), {}});
    AgentRow bare = AgentsTabFixture::agent(4243, AgentKind::codex, AgentStatus::working);
    f.hold({paused, bare});

    // Turns a menu into plain texts for comparison: a separator becomes "—" and a disabled entry
    // gets " (off)", so both order and state are covered by one list.
    auto entries = [&](const AgentRow& row) {
        QStringList texts;
        for (const auto& entry : f.tab->rowView(row.member())->menuEntries())
            texts.append(entry.isSeparator() ? QStringLiteral("—") : entry.text + (entry.enabled ? "" : " (off)"));
        return texts;
    };
    const QStringList pausedMenu = entries(paused);
    // Only the first five entries and the last are fixed here; what lies between them may change
    // without breaking this test.
    EXPECT_EQ(pausedMenu.mid(0, 5), (QStringList {"Open terminal (tmux)", "Resume", "Stop…", "—", "Copy PID"}));
    EXPECT_EQ(pausedMenu.last(), QStringLiteral("Show in file manager"));
    EXPECT_EQ(entries(bare), (QStringList {"Pause (off)", "Stop…", "—", "Copy PID"}));

    // Runs the entry's action directly, without opening a menu, which would wait for input.
    for (const auto& entry : f.tab->rowView(paused.member())->menuEntries()) {
        if (entry.text == QStringLiteral("Copy PID"))
            entry.action();
    }
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("4242"));
}

TEST_F(AgentsTabTest, ThirteenAgentsAreGroupedByProjectAndGroupsCollapseKeepingTheirDots)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> rows;
    // Pids 6000 to 6010 go to alpha and 6011 and 6012 to beta: one group large enough to overflow
    // its dots and one small one.
    for (int i = 0; i < 13; ++i) {
        const QString project = i < 11 ? QStringLiteral("alpha") : QStringLiteral("beta");
        rows.append(AgentsTabFixture::agent(
            6000 + i, AgentKind::claude, i % 3 == 0 ? AgentStatus::working : AgentStatus::idle, project));
    }
    f.hold(rows);
    AgentsTab& tab = *f.tab;
    ASSERT_TRUE(tab.plan().isGrouped);
    // Reads the headers anew at each call, because a click on a header changes the list and
    // earlier pointers may no longer belong to it.
    auto headers = [&] {
        QList<AgentGroupHeader*> found;
        for (QWidget* view : tab.listViews()) {
            if (auto* header = qobject_cast<AgentGroupHeader*>(view))
                found.append(header);
        }
        return found;
    };
    auto* section = tab.listViews().value(0)->findChild<SectionLabel*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->title()->text().toLower(), QStringLiteral("by project"));
    ASSERT_EQ(headers().size(), 2);
    AgentGroupHeader* alpha = headers()[0];
    EXPECT_EQ(alpha->summary().project, QStringLiteral("alpha"));
    // Alpha has 11 agents and ten get a dot of their own, which leaves "+1". Beta's two fit, so
    // its text is empty.
    EXPECT_EQ(alpha->overflowText(), QStringLiteral("+1"));
    EXPECT_EQ(headers()[1]->overflowText(), QString());
    EXPECT_TRUE(tab.rowView(rows[0].member())->isVisibleTo(&tab));

    QTest::mouseClick(alpha, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(tab.collapsed().contains(QStringLiteral("alpha")));
    // Collapsing takes the rows out of the list altogether, so the lookup gives null and not a
    // hidden view.
    EXPECT_EQ(tab.rowView(rows[0].member()), nullptr);
    ASSERT_EQ(headers().size(), 2);
    EXPECT_TRUE(headers()[0]->summary().isCollapsed);
    // The summary still holds all 11 statuses although the rows are gone; the dots in the header
    // are drawn from it.
    EXPECT_EQ(headers()[0]->summary().statuses.size(), 11);
    // Keyboard selection skips the collapsed group's agents.
    QTest::keyClick(tab.list(), Qt::Key_Down);
    // Either of beta's two agents will do, since their order within the group is not what is
    // tested here.
    EXPECT_GE(tab.selection()->agentMember()->pid, 6011); // in "beta"
    saveToGallery(renderWidget(f.panel.get()), QStringLiteral("AgentsTab-groups"));

    QTest::mouseClick(headers()[0], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(tab.collapsed().contains(QStringLiteral("alpha")));
    EXPECT_NE(tab.rowView(rows[0].member()), nullptr);
}

// The bare row leaves out project, title, terminal and children, so comparing the two rows shows
// which parts of the label and which actions depend on those values.
TEST_F(AgentsTabTest, EachRowIsOneAccessibleElementWithItsLabelAndNamedActions)
{
    AgentsTabFixture f;
    f.show();
    AgentRow line = AgentsTabFixture::agent(7001, AgentKind::codex, AgentStatus::working, "api");
    line.taskTitle = QStringLiteral("Refactor the parser");
    line.cpuPercent = 23.4;
    line.memoryBytes = quint64(512) * 1024 * 1024;
    line.childCount = 2;
    line.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%2"), {}});
    AgentRow bare = AgentsTabFixture::agent(7002, AgentKind::aider, AgentStatus::idle);
    bare.cpuPercent = std::numeric_limits<double>::quiet_NaN();
    bare.memoryBytes = 0;
    f.hold({line, bare});

    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(f.tab->rowView(line.member()));
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->text(QAccessible::Name),
        QStringLiteral("Codex, api, Working, Refactor the parser, CPU 23%, RAM 512 MB")
            .replace(QStringLiteral("512 MB"),
                QLocale().formattedDataSize(512LL * 1024 * 1024, 0, QLocale::DataSizeTraditionalFormat)));
    // The labels and buttons inside the row are hidden from assistive tools; the actions below are
    // what replaces the buttons.
    EXPECT_EQ(a11y->childCount(), 0);
    QAccessibleActionInterface* actions = a11y->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(),
        (QStringList {QAccessibleActionInterface::pressAction(), "Open terminal (tmux)", "Pause the child processes",
            "Stop the agent and all its child processes"}));
    // Pressing the row through accessibility must do the same as a click: jump to the terminal.
    actions->doAction(QAccessibleActionInterface::pressAction());
    QApplication::processEvents();
    EXPECT_EQ(f.jumps.size(), 1);

    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(f.tab->rowView(bare.member()));
    // Missing project and title are left out with their commas, not spoken as blanks. CPU is
    // unknown (NaN) and reads "—", while a memory of 0 is a real value and is shown.
    EXPECT_EQ(other->text(QAccessible::Name), QStringLiteral("Aider, Idle, CPU —, RAM 0 kB"));
    // Without a terminal there is neither a press nor an open action.
    EXPECT_EQ(other->actionInterface()->actionNames(), QStringList {"Stop the agent and all its child processes"});
    // Not a number: shown as unknown, never converted.
    EXPECT_EQ(AgentRowView::cpuText(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(AgentRowView::cpuText(-3), std::nullopt);
    EXPECT_EQ(AgentRowView::cpuText(12.4), QStringLiteral("12%"));

    // In Vietnamese: its decimal comma and digit groups, shown and spoken.
    const QLocale before;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
    EXPECT_EQ(AgentRowView::cpuText(1234), QStringLiteral("1.234%"));
    // A small value keeps one decimal, 2.5 giving "2,5%", while 23.4 and 12.4 above are rounded to
    // whole numbers.
    line.cpuPercent = 2.5;
    bare.cpuPercent = 0;
    f.hold({line, bare});
    // The interface fetched before the refresh is read again, so the row's view has to survive a
    // refresh that changes only figures.
    EXPECT_TRUE(a11y->text(QAccessible::Name).contains(QStringLiteral(", CPU 2,5%, ")))
        << a11y->text(QAccessible::Name).toStdString();
}

TEST_F(AgentsTabTest, WorkingDotsPulseInStepAndReduceMotionRemovesTheRings)
{
    // The beat: grows and fades over 1.4 s, hides, and returns to 45 %.
    EXPECT_DOUBLE_EQ(PulseBeat::at(0).scale, 1);
    EXPECT_DOUBLE_EQ(PulseBeat::at(0).opacity, 0.45);
    EXPECT_NEAR(PulseBeat::at(1.4).scale, 2.7, 1e-9);
    EXPECT_NEAR(PulseBeat::at(1.4).opacity, 0, 1e-9);
    EXPECT_NEAR(PulseBeat::at(1.55).opacity, 0, 1e-9);
    EXPECT_NEAR(PulseBeat::at(1.7).scale, 1, 1e-9);
    EXPECT_NEAR(PulseBeat::at(2.0).opacity, 0.45, 1e-9);
    // The beat repeats every 2 seconds: 3.0 falls at 1.0 of the second round.
    EXPECT_NEAR(PulseBeat::at(3.0).scale, PulseBeat::at(1.0).scale, 1e-9);

    // Undoes the setting from SetUp before the rows exist, so that their dots are created with
    // rings.
    Theme::instance().setReduceMotion(false);
    AgentsTabFixture f;
    f.show();
    const AgentRow a = AgentsTabFixture::agent(8001, AgentKind::claude, AgentStatus::working, "one");
    const AgentRow b = AgentsTabFixture::agent(8002, AgentKind::claude, AgentStatus::working, "two");
    const AgentRow idle = AgentsTabFixture::agent(8003, AgentKind::claude, AgentStatus::idle, "three");
    f.hold({a, b, idle});
    // Looks up the ring anew each time, because dots gain and lose it as status and Reduce Motion
    // change.
    auto ringOf = [&](const AgentRow& row) {
        StatusDot* dot = f.tab->rowView(row.member())->findChild<StatusDot*>();
        return dot ? dot->ring() : nullptr;
    };
    ASSERT_NE(ringOf(a), nullptr);
    ASSERT_NE(ringOf(b), nullptr);
    EXPECT_EQ(ringOf(idle), nullptr);
    // Both rings read one clock: at any moment they draw the same frame.
    EXPECT_NEAR(ringOf(a)->frame().scale, ringOf(b)->frame().scale, 0.05);
    // The ring sits behind the dot, centred, and never takes a click.
    EXPECT_TRUE(ringOf(a)->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(ringOf(a)->geometry().center(), f.tab->rowView(a.member())->findChild<StatusDot*>()->geometry().center());

    // Only rings on screen are repainted: none while the panel is hidden.
    EXPECT_EQ(PulseRing::beating(), 2);
    f.panel->hide();
    EXPECT_EQ(PulseRing::beating(), 0);
    f.panel->show();
    QApplication::processEvents();
    EXPECT_EQ(PulseRing::beating(), 2);

    // A row that joins the list fades in.
    const AgentRow joining = AgentsTabFixture::agent(8004, AgentKind::codex, AgentStatus::idle, "four");
    f.hold({a, b, idle, joining});
    // The effect is the fade itself, so it has to be checked right after the refresh, before the
    // fade has run out.
    EXPECT_NE(f.tab->rowView(joining.member())->graphicsEffect(), nullptr);

    // Switched while the rows are on screen: the existing rings must go at once, without a new
    // refresh.
    Theme::instance().setReduceMotion(true);
    QApplication::processEvents();
    EXPECT_EQ(ringOf(a), nullptr);
    EXPECT_EQ(ringOf(b), nullptr);
    EXPECT_EQ(PulseRing::beating(), 0);
    // Under Reduce Motion nothing fades.
    const AgentRow still = AgentsTabFixture::agent(8005, AgentKind::codex, AgentStatus::idle, "five");
    f.hold({a, b, idle, joining, still});
    EXPECT_EQ(f.tab->rowView(still.member())->graphicsEffect(), nullptr);
}

TEST_F(AgentsTabTest, SearchRowHidesWhileSomeoneWaitsUntilTypingAsksForIt)
{
    AgentsTabFixture f;
    f.show();
    f.hold(scenarioAgents(), {300, 45});
    AgentsTab& tab = *f.tab;
    EXPECT_FALSE(tab.showsSearch());
    // The keys go to the list, not to the field, which is hidden at this point. The tab passes the
    // typing on to the query, and that brings the search row up.
    QTest::keyClicks(tab.list(), QStringLiteral("gem"));
    QApplication::processEvents();
    EXPECT_TRUE(tab.showsSearch());
    EXPECT_EQ(f.panel->agentQuery(), QStringLiteral("gem"));
    // Waiting agents stay; the others narrow to the search.
    int lines = 0;
    for (QWidget* view : tab.listViews()) {
        if (auto* row = qobject_cast<AgentRowView*>(view); row && row->role() == AgentRole::line) {
            EXPECT_EQ(row->agent().kind, AgentKind::gemini);
            ++lines;
        }
    }
    // "gem" matches the kind of agent: 4201, 4203 and 4205 are Gemini. The lead is Claude and does
    // not match, yet it must stay, since a search may not hide someone who waits.
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(tab.rowView(scenarioAgents()[0].member())->role(), AgentRole::lead);

    // With a query present, clear() empties it and returns true; the search row then hides again
    // because agents are still waiting.
    EXPECT_TRUE(tab.clear());
    EXPECT_EQ(f.panel->agentQuery(), QString());
    QApplication::processEvents();
    EXPECT_FALSE(tab.showsSearch());

    // Nobody waiting: the row is always there.
    f.hold({AgentsTabFixture::agent(9001, AgentKind::claude, AgentStatus::idle, "solo")});
    EXPECT_TRUE(tab.showsSearch());
}

// The list is planned only while the Agents tab is on screen: not while the
// Ports tab is chosen, nor while the panel is closed; once shown again it
// shows the latest agents.
TEST_F(AgentsTabTest, ListIsPlannedOnlyWhileTheTabIsOnScreen)
{
    AgentsTabFixture f;
    f.show();
    const AgentRow a = AgentsTabFixture::agent(6101, AgentKind::claude, AgentStatus::working, "one");
    const AgentRow b = AgentsTabFixture::agent(6102, AgentKind::codex, AgentStatus::idle, "two");
    const AgentRow c = AgentsTabFixture::agent(6103, AgentKind::gemini, AgentStatus::waiting, "three");
    f.hold({a});
    // Taken after the first refresh, so the checks below count only the plans made from here on.
    const int planned = f.tab->planCount();

    f.panel->setTab(PanelTab::ports);
    QApplication::processEvents();
    f.hold({a, b});
    f.hold({a, b, c});
    EXPECT_EQ(f.tab->planCount(), planned);
    f.panel->setTab(PanelTab::agents);
    QApplication::processEvents();
    // Two refreshes were missed but only one plan is made on return, from the latest rows; agent c
    // from the second one is there as lead.
    EXPECT_EQ(f.tab->planCount(), planned + 1);
    ASSERT_NE(f.tab->rowView(c.member()), nullptr);
    EXPECT_EQ(f.tab->rowView(c.member())->role(), AgentRole::lead);

    f.panel->hide();
    f.hold({a});
    f.hold({a, b});
    QApplication::processEvents();
    EXPECT_EQ(f.tab->planCount(), planned + 1);
    f.panel->show();
    QApplication::processEvents();
    EXPECT_EQ(f.tab->planCount(), planned + 2);
    // Agent c was dropped while the panel was closed, so the list must have been planned from the
    // new rows and not just shown again.
    EXPECT_EQ(f.tab->rowView(c.member()), nullptr);
    EXPECT_EQ(f.tab->header()->lineText(), QStringLiteral("Nobody is waiting for you · 1 working"));
}

// The list's scroll bar is the theme's thin handle without arrow buttons, a
// long place gives way in its middle (project first, branch last), and the
// lead card's Return key is drawn after its text as a key of its own.
TEST_F(AgentsTabTest, ScrollBarPlaceAndOpenKeyFollowTheTheme)
{
    AgentsTabFixture f;
    f.show();
    AgentRow lead = AgentsTabFixture::agent(6201, AgentKind::claude, AgentStatus::waiting, "billing-platform");
    // Long enough that the place cannot fit on its line, which forces the text to be shortened.
    lead.edit().projectSubpath = QStringLiteral("packages/api/internal/handlers/invoices/export/formats");
    lead.edit().gitBranch = QStringLiteral("feature/branch-that-ends-here");
    lead.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/sock"), QStringLiteral("%1"), {}});
    QList<AgentRow> rows {lead};
    // Enough rows to make the list taller than the panel, so that the scroll bar appears.
    for (int i = 0; i < 20; ++i)
        rows.append(AgentsTabFixture::agent(6300 + i, AgentKind::codex, AgentStatus::idle, QStringLiteral("p%1").arg(i)));
    f.hold(rows);

    auto* scroll = f.tab->findChild<ClearScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(eventually([&] { return bar->isVisible(); }));
    EXPECT_LE(bar->width(), 8);
    // QScrollBar does not offer its own option filling to outside callers, so the option is filled
    // by hand from the bar's public values before asking the style where the arrows lie.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.subControls = QStyle::SC_All;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    for (const QStyle::SubControl arrow : {QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddLine})
        EXPECT_EQ(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).height(), 0);

    AgentRowView* card = f.tab->rowView(lead.member());
    ASSERT_NE(card, nullptr);
    const QString place = *AgentRowView::place(lead, {});
    ThemeLabel* meta = nullptr;
    // The label is found by its full text: text() keeps the whole place, while shownText() gives
    // what is drawn after shortening.
    for (ThemeLabel* label : card->findChildren<ThemeLabel*>()) {
        if (label->text() == place)
            meta = label;
    }
    ASSERT_NE(meta, nullptr);
    const QString shown = meta->shownText();
    EXPECT_NE(shown, place);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("billing-platform › "))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("branch-that-ends-here"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));

    auto* open = qobject_cast<PanelButton*>(card->openButton());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open terminal"));
    EXPECT_EQ(open->trailingKey(), QStringLiteral("⏎"));
    saveToGallery(renderWidget(card, 2), QStringLiteral("AgentsTab-lead-card"));
}

// A refresh that changes only the rows' figures redraws the rows in sight;
// a row out of sight takes its figures once it is scrolled into view.
TEST_F(AgentsTabTest, RowsOutOfSightTakeTheirFiguresWhenScrolledIntoView)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> rows;
    // Sixty rows are far more than fit in view, so the first is in sight and the last is not.
    for (int i = 0; i < 60; ++i) {
        AgentRow row = AgentsTabFixture::agent(6401 + i, AgentKind::claude, AgentStatus::idle, QStringLiteral("one"));
        row.cpuPercent = 1;
        rows.append(row);
    }
    f.hold(rows);
    // Only the figures change, from 1 to 42. The agents stay the same, so the second hold() is a
    // refresh of figures and not a new list.
    for (AgentRow& row : rows)
        row.cpuPercent = 42;
    f.hold(rows);
    AgentRowView* first = f.tab->rowView(rows.first().member());
    AgentRowView* last = f.tab->rowView(rows.last().member());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    // The first row is in sight and takes its new figure during the refresh, without any
    // scrolling.
    EXPECT_EQ(first->agent().cpuPercent, 42);
    QScrollBar* bar = f.tab->findChild<ClearScrollArea*>()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Lets the scroll take effect, so that the last row comes into view and picks up the value
    // held back for it.
    QApplication::processEvents();
    EXPECT_EQ(last->agent().cpuPercent, 42);
    EXPECT_TRUE(last->accessibilityLabel().contains(QStringLiteral("CPU 42%")));
}
