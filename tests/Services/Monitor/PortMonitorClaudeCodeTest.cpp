// The real Claude Code CLI, offline against a scripted model server in a
// private tmux pane, as the monitor sees it: one agent row with its kind,
// folder, branch, terminal and the status its session file gives.

#include "Services/Hooks/AgentEventURL.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Hooks/HookInstaller.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Hooks/ShellQuote.h"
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

TEST(PortMonitorClaudeCodeTest, ARunningSessionBecomesAnAgentRowWithItsFolderBranchTerminalAndStatus)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;

    test::TempHome home;
    home.write(QStringLiteral("shop/.git/HEAD"), "ref: refs/heads/checkout-flow\n");
    const QString work = home.file(QStringLiteral("shop"));
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);

    test::ClaudeCodeModelServer server(QStringLiteral("true"));
    ASSERT_TRUE(server.port()) << "the model server did not start: " << server.errors().toStdString();
    test::ClaudeCodeSession claude(installed.program, home.path(), work, server.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    const qint32 pid = *claude.pid();
    ASSERT_TRUE(claude.waitUntilReady(25s)) << "claude did not show its prompt:\n" << claude.screen().toStdString();

    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))));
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
    const auto* pane = row.terminal->get<TerminalLocator::Tmux>();
    ASSERT_TRUE(pane) << "terminal: " << row.terminal->appName().toStdString();
    EXPECT_TRUE(pane->pane.startsWith(QLatin1Char('%')));

    // The session file says what the row shows: at its prompt, not working.
    QFile file(home.file(QStringLiteral(".claude/sessions/%1.json").arg(pid)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject session = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(row.claudeSessionId, session.value(QLatin1String("sessionId")).toString());
    EXPECT_EQ(session.value(QLatin1String("status")).toString(), QStringLiteral("idle"));
    EXPECT_TRUE(row.status == AgentStatus::ready || row.status == AgentStatus::idle) << "status " << int(row.status);
}

// Claude Code's own hooks, installed as the settings page installs them,
// report to the monitor: its prompt starts a turn, its notification about the
// permission dialog makes it wait. Refused in the terminal, the dialog sends
// no stop event: the wait ends with the session file's later status, and no
// "Done" is told for it. The next turn runs and ends without a wait left
// over, and the agent resting at its prompt past a minute never waits.
TEST(PortMonitorClaudeCodeTest, ADialogRefusedInTheTerminalEndsItsWait)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;

    test::TempHome home;
    const QString work = home.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    settings.setNotifyEnabled(true);

    // Pomarel's program stands in as a script that records the URL it is given.
    const QString record = home.file(QStringLiteral("urls.txt"));
    const std::optional<AgentEventURL::Hook> hooks = test::ClaudeCodeAgent::recordingHooks(home.path(), record);
    ASSERT_TRUE(hooks);
    ASSERT_FALSE(HookInstaller::apply(*hooks, home.path()));

    test::ClaudeCodeModelServer server(QStringLiteral("touch ") + ShellQuote::word(work + QStringLiteral("/made")));
    ASSERT_TRUE(server.port()) << "the model server did not start: " << server.errors().toStdString();
    test::ClaudeCodeSession claude(installed.program, home.path(), work, server.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    const qint32 pid = *claude.pid();
    ASSERT_TRUE(claude.waitUntilReady(25s)) << "claude did not show its prompt:\n" << claude.screen().toStdString();

    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))));
    struct Told {
        QString body;
    };
    QList<Told> told;
    const auto agentRow = [&]() -> std::optional<AgentRow> {
        for (const AgentRow& row : monitor.agents()) {
            if (row.pid == pid)
                return row;
        }
        return std::nullopt;
    };
    monitor.events().post = [&](const AgentEventCenter::Notice& notice) { told.append({notice.body}); };
    // The URLs the hooks handed over, whole lines only.
    const auto recorded = [&] {
        QFile file(record);
        QList<QByteArray> lines = file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
        if (!lines.isEmpty())
            lines.removeLast(); // the rest after the last newline
        return lines;
    };
    // The monitor receives each recorded URL once, as it would from the program.
    qsizetype delivered = 0;
    const auto pass = [&] {
        const QList<QByteArray> lines = recorded();
        for (; delivered < lines.size(); ++delivered)
            monitor.handleAgentEvent(QUrl(QString::fromUtf8(lines[delivered])));
        const QFuture<void> running = monitor.refresh();
        waitFor([&] { return running.isFinished(); }, 10s);
    };
    const auto waits = [&] {
        pass();
        const std::optional<AgentRow> row = agentRow();
        return row && row->status == AgentStatus::waiting && monitor.waitingCount() == 1;
    };
    const auto rests = [&] {
        pass();
        const std::optional<AgentRow> row = agentRow();
        return row && row->statusSource == AgentStatusSource::claude && row->status != AgentStatus::waiting
            && row->status != AgentStatus::working && monitor.waits().queue.isEmpty();
    };
    ASSERT_TRUE(waitFor(rests, 30s)) << "no resting agent row; claude shows:\n" << claude.screen().toStdString();

    claude.submit(QStringLiteral("Make the file"));
    ASSERT_TRUE(waitFor([&] { return claude.screen().contains(QStringLiteral("Do you want to proceed?")); }, 30s))
        << claude.screen().toStdString();
    // The dialog, then claude's notification about it: an input event.
    const auto hookSaid = [&](const char* kind) {
        const QList<QByteArray> lines = recorded();
        return std::any_of(lines.cbegin(), lines.cend(),
            [&](const QByteArray& line) { return line.contains(QByteArray("e=") + kind + '&'); });
    };
    // The event has reached the event centre before the dialog is answered.
    const auto heard = [&] {
        const std::optional<AgentRow> row = agentRow();
        return hookSaid("input") && row && monitor.events().awaitingInput().contains(row->member());
    };
    ASSERT_TRUE(waitFor([&] { return waits() && heard(); }, 30s))
        << "urls: " << recorded().join(' ').toStdString() << "; claude shows:\n"
        << claude.screen().toStdString();
    EXPECT_EQ(agentRow()->waitingFor, QStringLiteral("permission prompt"));

    claude.press(QStringLiteral("Escape"));
    ASSERT_TRUE(waitFor(rests, 30s)) << "still waiting after the refusal; claude shows:\n"
                                     << claude.screen().toStdString();
    for (int each = 0; each < 3; ++each) {
        pass();
        EXPECT_NE(agentRow()->status, AgentStatus::waiting);
    }
    // A refused dialog is no finished task.
    const auto doneTold = [&] {
        return std::any_of(
            told.cbegin(), told.cend(), [](const Told& each) { return each.body.startsWith(QStringLiteral("Done")); });
    };
    EXPECT_FALSE(doneTold());

    // The next turn (claude answers it without a tool) starts and ends
    // without a wait left over.
    const qsizetype before = recorded().size();
    claude.submit(QStringLiteral("Thanks"));
    ASSERT_TRUE(waitFor([&] { return recorded().size() >= before + 2 && rests(); }, 30s))
        << "status " << (agentRow() ? int(agentRow()->status) : -1) << ", waiting " << monitor.waits().queue.size()
        << "; urls: " << recorded().join(' ').toStdString() << "; claude shows:\n"
        << claude.screen().toStdString();

    // A minute and more at rest at its prompt: claude's notice about it runs
    // no hook, and the agent never waits.
    const qsizetype afterTurn = recorded().size();
    const auto atRest = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - atRest < 75s) {
        pass();
        ASSERT_NE(agentRow()->status, AgentStatus::waiting) << "urls: " << recorded().join(' ').toStdString();
        ASSERT_EQ(monitor.waitingCount(), 0);
        waitFor([] { return false; }, 1s);
    }
    EXPECT_EQ(recorded().size(), afterTurn) << recorded().join(' ').toStdString();
}

} // namespace
} // namespace pomarel
