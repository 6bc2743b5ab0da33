// Pause on the real Codex terminal UI as users install it: npm's launcher
// (node) runs the native program, attached with --remote to an app server
// that npm's launcher started in the same folder. The row is the terminal
// session alone, and pausing it never stops Codex itself.

#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Processes/ProcessTable.h"
#include "Support/CodexOffline.h"
#include "Support/CodexTerminalFixture.h"
#include "Support/MonitorPasses.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/TmuxServer.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;

template <typename Future>
void await(const Future& future)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 30'000));
}

class PortMonitorActionsCodexTest : public test::CodexTerminalFixture { };

TEST_F(PortMonitorActionsCodexTest, PausingTheRealTerminalUnderNpmsLauncherKeepsCodexRunning)
{
    // Every reply is the text "Done.": a turn needs no approval.
    ASSERT_TRUE(serve());
    const auto pane = terminal({QStringLiteral("--remote"), QStringLiteral("unix://")});
    ASSERT_TRUE(pane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen(*pane).contains(QStringLiteral("Ask Codex")); }, 120'000))
        << screen(*pane).toStdString();

    test::TempHome home;
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    PortMonitor::Environment environment = PortMonitor::Environment::live();
    environment.panelWindowOnScreen = [] { return false; };
    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))), environment);
    const qint32 launcher = pane->process.pid;
    const std::optional<AgentRow> row = test::listedAgentRow(monitor, launcher);
    ASSERT_TRUE(row) << "no row for the terminal's launcher " << launcher;
    EXPECT_EQ(row->kind, AgentKind::codex);
    ASSERT_EQ(row->program().size(), 1);
    const qint32 program = row->program().first();
    EXPECT_EQ(ProcessTable::snapshot().entry(program)->name, QStringLiteral("codex"));
    EXPECT_EQ(row->childCount, 0);
    // The app server, launcher and native program, is no agent of the folder.
    for (const AgentRow& each : monitor.agents())
        EXPECT_FALSE(each.cwd() == work && each.pid != launcher) << "another agent in the folder: " << each.pid;

    // Pause freezes whatever the program runs (a git it started while settling
    // in, say), and the terminal UI waits for such a child: it is paused once
    // the program runs nothing, so what is checked is that the program itself
    // is spared.
    const auto runsNothing = [&] { return ProcessTable::snapshot().descendants(program).isEmpty(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return runsNothing() && (QTest::qWait(1'000), runsNothing()); }, 60'000));
    await(monitor.pause(*row));
    QTest::qWait(500);
    EXPECT_NE(test::processState(program), 'T');
    EXPECT_NE(test::processState(launcher), 'T');
    // Codex still takes a prompt and answers it.
    EXPECT_TRUE(test::CodexOffline::submitPrompt(
        tmux, pane->id, QStringLiteral("hello"), [&] { return screen(*pane).contains(QStringLiteral("Done.")); }))
        << screen(*pane).toStdString();
    await(monitor.resume(*row));
    EXPECT_NE(test::processState(program), 'T');
}

} // namespace
} // namespace pomarel
