// The real Claude Code CLI, offline against a scripted model server in a
// private tmux pane, as the monitor sees it: one agent row with its kind,
// folder, branch, terminal and the status its session file gives.

#include "Services/AppSettings.h"
#include "Services/PortMonitor.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::ClaudeCodeAgent::waitFor;

// The row is checked against two sources: what the test set up (folder, branch, tmux pane) and the
// session file that claude itself wrote, so no status text needs to be faked.
TEST(PortMonitorClaudeCodeTest, ARunningSessionBecomesAnAgentRowWithItsFolderBranchTerminalAndStatus)
{
    const test::ClaudeCodeAgent::Installed installed = test::ClaudeCodeAgent::install(55s);
    // An empty program path means the install failed. The test then skips instead of failing,
    // because a machine without network says nothing about the monitor.
    if (installed.program.isEmpty()) {
        GTEST_SKIP() << "Claude Code " << test::ClaudeCodeAgent::version
                     << " could not be installed with npm (is the npm registry in reach?): "
                     << installed.problem.toStdString();
    }

    test::TempHome home;
    // One HEAD file is all the repository there is; git never runs. The folder name and the ref
    // give the `shop` and `checkout-flow` expected below.
    home.write(QStringLiteral("shop/.git/HEAD"), "ref: refs/heads/checkout-flow\n");
    const QString work = home.file(QStringLiteral("shop"));
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);

    test::ClaudeCodeModelServer server(QStringLiteral("true"));
    ASSERT_TRUE(server.port()) << "the model server did not start: " << server.errors().toStdString();
    // The server has to run first, since the session is given its address.
    test::ClaudeCodeSession claude(installed.program, home.path(), work, server.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    const qint32 pid = *claude.pid();
    ASSERT_TRUE(claude.waitUntilReady(25s)) << "claude did not show its prompt:\n" << claude.screen().toStdString();

    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))));
    // Returns a copy, so the row stays usable after a later pass changes the list.
    const auto agentRow = [&]() -> std::optional<AgentRow> {
        for (const AgentRow& row : monitor.agents()) {
            if (row.pid == pid)
                return row;
        }
        return std::nullopt;
    };
    // Claude writes its session file once it is up; a pass reads it then.
    const bool seen = waitFor(
        [&] {
            const QFuture<void> pass = monitor.refresh();
            waitFor([&] { return pass.isFinished(); }, 10s);
            const std::optional<AgentRow> row = agentRow();
            // A row alone is not enough: the process may be listed before its session file exists,
            // with a status from another source.
            return row && row->statusSource == AgentStatusSource::claude;
        },
        30s);
    ASSERT_TRUE(seen) << "no agent row from the session file; rows: " << monitor.agents().size() << "; claude shows:\n"
                      << claude.screen().toStdString();

    const AgentRow row = *agentRow();
    EXPECT_EQ(row.kind, AgentKind::claude);
    EXPECT_EQ(row.cwd, work);
    EXPECT_EQ(row.gitBranch, QStringLiteral("checkout-flow"));
    EXPECT_EQ(row.project, QStringLiteral("shop"));
    ASSERT_TRUE(row.terminal);
    // get() gives null for any other kind of terminal, so the pointer is asserted before its use.
    // Tmux numbers its panes with a percent sign, as in %0.
    const auto* pane = row.terminal->get<TerminalLocator::Tmux>();
    ASSERT_TRUE(pane) << "terminal: " << row.terminal->appName().toStdString();
    EXPECT_TRUE(pane->pane.startsWith(QLatin1Char('%')));

    // The session file says what the row shows: at its prompt, not working.
    QFile file(home.file(QStringLiteral(".claude/sessions/%1.json").arg(pid)));
    // The file is named after the process: pid 4321 would give 4321.json.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject session = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(row.claudeSessionId, session.value(QLatin1String("sessionId")).toString());
    EXPECT_EQ(session.value(QLatin1String("status")).toString(), QStringLiteral("idle"));
    // A session at its prompt may show as either of these, so both pass; working or waiting would
    // fail.
    EXPECT_TRUE(row.status == AgentStatus::ready || row.status == AgentStatus::idle) << "status " << int(row.status);
}

} // namespace
} // namespace pomarel
