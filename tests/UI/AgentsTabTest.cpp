/*
 * Puts a made-up set of eight agents into the tab and checks what the header, the lead card, the
 * waiting row and the remaining list show for it. No real processes are involved: the fixture
 * holds the rows in the monitor's place, together with how long the waiting ones have waited. The
 * first two list views are checked by position, the third for the section title, and the rest are
 * counted by role. At the end the panel is rendered to the gallery once in each colour scheme.
 */
#include "UI/AgentsTab.h"

#include "Support/AgentsTabFixture.h"
#include "Support/UiKitRender.h"
#include "UI/AgentGroupHeader.h"
#include "UI/AgentRowView.h"
#include "UI/AgentsHeader.h"
#include "UI/ColumnHeaders.h"
#include "UI/ConfirmOverlay.h"
#include "UI/OverlayButtons.h"
#include "UI/OverlayTitle.h"
#include "UI/PanelButton.h"
#include "UI/PanelEmptyState.h"
#include "UI/RosterBar.h"
#include "UI/SectionLabel.h"
#include "UI/StatusDot.h"
#include "UI/Theme.h"
#include "UI/ThemeLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Two waiting agents (the first, waiting longer, with a terminal), three
// working, two idle and one paused.
QList<AgentRow> scenarioAgents()
{
    // The lead agent fills in each field the lead card is checked for: the request and the task
    // title make up its question, while project, subpath and branch make up its place.
    AgentRow lead = AgentsTabFixture::agent(4101, AgentKind::claude, AgentStatus::waiting, QStringLiteral("billing"));
    lead.terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/sock"), QStringLiteral("%3"), {}});
    lead.waitingFor = QStringLiteral("approve the edit");
    lead.taskTitle = QStringLiteral("Refactor invoices");
    lead.gitBranch = QStringLiteral("main");
    lead.projectSubpath = QStringLiteral("api");
    lead.childCount = 3;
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
    // The pids run from 4201 to 4206. Odd ones become gemini and even ones claude, so both kinds
    // occur among the other agents.
    qint32 pid = 4200;
    for (const auto& [status, project] : others) {
        ++pid;
        AgentRow row = AgentsTabFixture::agent(pid, pid % 2 ? AgentKind::gemini : AgentKind::claude, status, project);
        row.cpuPercent = status == AgentStatus::working ? 23.4 : 0.2;
        // Memory grows with the pid so that no two rows share a value: 4201 gets 11 * 48 = 528 MiB
        // and 4206 gets 16 * 48 = 768 MiB.
        row.memoryBytes = quint64(pid - 4190) * 48 * 1024 * 1024;
        row.childCount = 2;
        rows.append(row);
    }
    return rows;
}

class AgentsTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme is one shared instance, so the scheme is set for each test here and given back
        // in TearDown; otherwise a choice made by one test would carry over to the next.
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
    // The waits are in seconds and follow the order of the waiting agents: 300 shows as "5m" on
    // the lead card, 45 as "<1m" on the waiting row.
    f.hold(scenarioAgents(), {300, 45});
    AgentsTab& tab = *f.tab;

    EXPECT_EQ(tab.header()->lineText(), QStringLiteral("2 agents waiting for you"));
    EXPECT_EQ(tab.header()->rosterBar()->barHeight(), 8);
    QStringList chips;
    for (QWidget* chip : tab.header()->legendChips())
        chips.append(chip->accessibleName());
    // The paused agent is counted with the two idle ones, which gives 3 idle. The waiting chip has
    // no ", filter" in its name because it does not filter.
    EXPECT_EQ(chips, (QStringList {"2 waiting", "3 working, filter", "3 idle, filter"}));

    const QList<QWidget*> views = tab.listViews();
    auto* lead = qobject_cast<AgentRowView*>(views.value(0));
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(lead->role(), AgentRole::lead);
    EXPECT_EQ(lead->agent().pid, 4101);
    EXPECT_EQ(lead->waited(), QStringLiteral("5m"));
    EXPECT_EQ(AgentRowView::question(lead->agent()), QStringLiteral("Approve the edit · Refactor invoices"));
    EXPECT_EQ(AgentRowView::place(lead->agent(), {}), QStringLiteral("billing › api · main"));
    auto* open = qobject_cast<PanelButton*>(lead->openButton());
    ASSERT_NE(open, nullptr);
    // The button can be pressed because the lead row was given a tmux terminal.
    EXPECT_TRUE(open->isEnabled());
    EXPECT_TRUE(open->text().startsWith(QStringLiteral("Open terminal")));

    auto* waiting = qobject_cast<AgentRowView*>(views.value(1));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->role(), AgentRole::waiting);
    EXPECT_EQ(waiting->waited(), QStringLiteral("<1m"));

    auto* section = views.value(2)->findChild<SectionLabel*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->title()->text().toLower(), QStringLiteral("other agents"));
    ASSERT_NE(section->columns(), nullptr);
    // The expected text comes from the plan's own total through the same formatter, so the check
    // does not depend on how percentages are written.
    EXPECT_EQ(section->columns()->cpuLabel()->text(), ColumnHeaders::cpuValue(tab.plan().totals.cpuPercent));
    int lines = 0;
    for (QWidget* view : views) {
        if (auto* row = qobject_cast<AgentRowView*>(view); row && row->role() == AgentRole::line)
            ++lines;
    }
    // Eight agents less the lead and the waiting one leave six plain lines.
    EXPECT_EQ(lines, 6);

    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        // Pending events are handled first, so that the change of scheme has reached the widgets
        // before they are drawn.
        QApplication::processEvents();
        saveToGallery(renderWidget(f.panel.get()),
            QStringLiteral("AgentsTab-scenario-%1").arg(scheme == ColorScheme::light ? "light" : "dark"));
    }
}
