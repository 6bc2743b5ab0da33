#include "Services/ProcessTable.h"
#include "Support/AgentsTabFixture.h"
#include "Support/SpawnedGroup.h"
#include "UI/AgentRowView.h"
#include "UI/AgentsTab.h"
#include "UI/ConfirmOverlay.h"
#include "UI/OverlayButtons.h"
#include "UI/PanelButton.h"
#include "UI/Theme.h"
#include "UI/ThemeLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

// The monitor finds a real agent (a custom agent command that runs two
// sleeps), the tab lists it with its status, and Stop from the tab, once
// confirmed, ends the agent and its children.
TEST(AgentsTabLive, ListsARealAgentAndStopEndsItsTree)
{
    Theme::instance().setReduceMotion(true);
    AgentsTabFixture f;
    const QString name = QStringLiteral("fakeagent-tab");
    f.settings->setCustomAgentCommands({name});
    // The script changes to the folder given as its first argument, here the temporary home, and
    // `wait` keeps the shell alive as the parent of both sleeps.
    f.home.write(name, "#!/bin/sh\ncd \"$1\" || exit 1\nsleep 300 &\nsleep 300 &\nwait\n");
    const QString program = f.home.file(name);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SpawnedGroup agent({program, f.home.path()});
    ASSERT_TRUE(agent.started());
    // Both sleeps must be running before their pids are taken: once the agent has ended, its
    // children can no longer be looked up through it.
    ASSERT_TRUE(eventually([&] { return ProcessTable::snapshot().descendants(agent.pid()).size() == 2; }));
    const QList<qint32> children = ProcessTable::snapshot().descendants(agent.pid());

    f.show();
    const QFuture<void> pass = f.monitor->refresh();
    ASSERT_TRUE(eventually([&] { return pass.isFinished(); }, 20000));
    AgentRowView* view = nullptr;
    // Polled as well, so the row may appear some time after the pass has finished.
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
    // Three processes are the script and its two sleeps.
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
