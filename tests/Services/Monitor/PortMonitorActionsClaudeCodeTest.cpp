// The user's actions on a real Claude Code session, run offline against a
// scripted model server in a private tmux pane: the jump selects its pane,
// the stop preview names it, and a stop ends it.

#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::ClaudeCodeAgent::waitFor;

// One row, found by pid, is handed to the jump, the preview and the stop in turn, so the session
// must be up and listed before any of them runs.
TEST(PortMonitorActionsClaudeCodeTest, JumpingToAndStoppingARealSession)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;

    // Declared first and so destroyed last: the settings file, the session's folder and the usage
    // history all live under it.
    test::TempHome home;
    home.write(QStringLiteral("shop/.git/HEAD"), "ref: refs/heads/main\n");
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);

    test::ClaudeCodeModelServer server(QStringLiteral("true"));
    ASSERT_TRUE(server.port()) << "the model server did not start: " << server.errors().toStdString();
    test::ClaudeCodeSession claude(installed.program, home.path(), home.file(QStringLiteral("shop")), server.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    const qint32 pid = *claude.pid();
    ASSERT_TRUE(claude.waitUntilReady(25s)) << "claude did not show its prompt:\n" << claude.screen().toStdString();

    PortMonitor::Environment environment = PortMonitor::Environment::live();
    // Everything else in the environment stays live, so the passes and the stop below deal with
    // real processes.
    environment.panelWindowOnScreen = [] { return false; };
    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))), environment);
    std::optional<AgentRow> row;
    // A pass may run before the session can be recognised, so passes repeat for up to 30 seconds.
    // The result of this wait is not checked here; an empty row fails the assertion after it.
    waitFor(
        [&] {
            const QFuture<void> pass = monitor.refresh();
            waitFor([&] { return pass.isFinished(); }, 10s);
            for (const AgentRow& each : monitor.agents()) {
                // Live passes can list other agents of this computer too; only the pid tells this
                // session apart.
                if (each.pid == pid)
                    row = each;
            }
            return row.has_value();
        },
        30s);
    ASSERT_TRUE(row) << "no agent row for claude";
    ASSERT_TRUE(row->terminal() && row->terminal()->is<TerminalLocator::Tmux>());

    const QFuture<void> jump = monitor.jumpToTerminal(*row);
    ASSERT_TRUE(waitFor([&] { return jump.isFinished(); }, 10s));
    // The session's tmux server has no client: no terminal shows the agent.
    EXPECT_EQ(monitor.agentState(*row), KillState::failed(QStringLiteral("Terminal not found")));

    // The preview is a list, so a whole entry must match: pid 4242 needs exactly "claude (4242)".
    EXPECT_TRUE(monitor.stopPreview(*row).contains(QStringLiteral("claude (%1)").arg(pid)));

    const QFuture<void> stop = monitor.stop(*row, false);
    ASSERT_TRUE(waitFor([&] { return stop.isFinished(); }, 20s));
    EXPECT_FALSE(test::isAlive(pid)) << "claude shows:\n" << claude.screen().toStdString();
    // No state at all also means that the jump's "Terminal not found" is gone from the row.
    EXPECT_EQ(monitor.agentState(*row), std::nullopt);
    ASSERT_FALSE(monitor.recentActions().entries.isEmpty());
    // The newest action comes first, so this entry is the stop.
    EXPECT_EQ(monitor.recentActions().entries.first().outcome, RecentAction::Outcome::stopped());
    EXPECT_EQ(monitor.recentActions().entries.first().name, row->label());
}

} // namespace
} // namespace pomarel
