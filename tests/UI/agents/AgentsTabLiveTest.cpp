#include "Services/Processes/ProcessTable.h"
#include "Support/AgentsTabFixture.h"
#include "Support/SpawnedGroup.h"
#include "UI/agents/AgentRowView.h"
#include "UI/agents/AgentsTab.h"
#include "UI/kit/ConfirmOverlay.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// A custom agent command `name` of the fixture's settings: a script in its
// home with `body`; its path.
QString customAgent(AgentsTabFixture& f, const QString& name, const QByteArray& body)
{
    f.settings->setCustomAgentCommands({name});
    f.home.write(name, "#!/bin/sh\n" + body);
    const QString program = f.home.file(name);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

} // namespace

// The monitor finds a real agent (a custom agent command that runs two
// sleeps), the tab lists it with its status, and Stop from the tab, once
// confirmed, ends the agent and its children.
TEST(AgentsTabLive, ListsARealAgentAndStopEndsItsTree)
{
    Theme::instance().setReduceMotion(true);
    AgentsTabFixture f;
    const QString name = QStringLiteral("fakeagent-tab");
    const QString program = customAgent(f, name, "cd \"$1\" || exit 1\nsleep 300 &\nsleep 300 &\nwait\n");
    SpawnedGroup agent({program, f.home.path()});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(eventually([&] { return ProcessTable::snapshot().descendants(agent.pid()).size() == 2; }));
    const QList<qint32> children = ProcessTable::snapshot().descendants(agent.pid());

    f.show();
    const QFuture<void> pass = f.monitor->refresh();
    ASSERT_TRUE(eventually([&] { return pass.isFinished(); }, 20000));
    AgentRowView* view = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (const AgentRow& row : f.monitor->displayedAgents()) {
            if (row.pid == agent.pid())
                view = f.tab->rowView(row.member());
        }
        return view != nullptr;
    }));
    EXPECT_EQ(view->role(), AgentRole::line);
    EXPECT_TRUE(view->accessibilityLabel().startsWith(name + QStringLiteral(", ")));
    EXPECT_TRUE(view->accessibilityLabel().contains(title(view->agent().status)));

    qobject_cast<QAbstractButton*>(view->stopControl())->click();
    QApplication::processEvents();
    auto* overlay = qobject_cast<ConfirmOverlay*>(f.panel->overlayView());
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->message()->text().startsWith(QStringLiteral("Will send SIGTERM to 3 processes: ")));
    EXPECT_TRUE(overlay->message()->text().contains(QStringLiteral("(%1)").arg(agent.pid())));
    overlay->buttons()->confirmButton()->click();
    EXPECT_TRUE(eventually([&] { return !isAlive(agent.pid()); }, 10000));
    for (qint32 child : children)
        EXPECT_TRUE(eventually([&] { return !isAlive(child); }, 10000)) << child;
    // The stop ends with a refresh; let the monitor's passes finish before
    // the test ends.
    ASSERT_TRUE(eventually([&] { return f.monitor->recentActions().entries.size() == 1; }, 10000));
    for (int i = 0; i < 3; ++i) {
        const QFuture<void> settle = f.monitor->refresh();
        ASSERT_TRUE(eventually([&] { return settle.isFinished(); }, 20000));
    }
}

// An agent that waits only because of an event (a custom agent, its input
// sent as an agent-event URL) is the tab's waiting lead card after every one
// of six passes that change no row, and whenever the monitor tells the tab of
// a change; with motion on and off.
class AgentsTabLiveWaits : public ::testing::TestWithParam<bool> { };

TEST_P(AgentsTabLiveWaits, AnEventWaitStaysTheLeadCardThroughPassesThatChangeNoRow)
{
    Theme::instance().setReduceMotion(GetParam());
    AgentsTabFixture f;
    SpawnedGroup agent({customAgent(f, QStringLiteral("fakeagent-wait"), "sleep 300 &\nwait\n")});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(eventually([&] { return ProcessTable::snapshot().descendants(agent.pid()).size() == 1; }));

    f.show();
    const auto pass = [&] {
        const QFuture<void> running = f.monitor->refresh();
        return eventually([&] { return running.isFinished(); }, 20000);
    };
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());
    std::optional<AgentController::Member> member;
    for (const AgentRow& row : f.monitor->agents()) {
        if (row.pid == agent.pid())
            member = row.member();
    }
    ASSERT_TRUE(member);
    f.monitor->handleAgentEvent(QUrl(QStringLiteral("pomarel://agent-event?e=input&pid=%1").arg(agent.pid())));
    const auto leads = [&] {
        const AgentListPlan& plan = f.tab->plan();
        AgentRowView* view = f.tab->rowView(*member);
        return plan.counts.waiting == 1 && plan.leadID() == AgentListItem::ID::agent(*member) && view
            && view->role() == AgentRole::lead && view->agent().status == AgentStatus::waiting;
    };
    ASSERT_TRUE(eventually(leads));

    // Connected after the tab, so each check sees what the tab made of the change.
    QStringList missed;
    QObject::connect(f.monitor.get(), &PortMonitor::agentsChanged, f.tab, [&] {
        if (!leads())
            missed.append(QStringLiteral("agentsChanged"));
    });
    QObject::connect(f.monitor.get(), &PortMonitor::waitsChanged, f.tab, [&] {
        if (!leads())
            missed.append(QStringLiteral("waitsChanged"));
    });
    for (int each = 1; each <= 6; ++each) {
        ASSERT_TRUE(pass());
        QApplication::processEvents();
        if (!leads())
            missed.append(QStringLiteral("after pass %1").arg(each));
    }
    EXPECT_TRUE(missed.isEmpty()) << missed.join(QStringLiteral(", ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Motion, AgentsTabLiveWaits, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ReducedMotion" : "WithMotion"; });
