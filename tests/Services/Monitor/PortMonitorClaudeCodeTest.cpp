// The real Claude Code CLI, offline against a scripted model server in a
// private tmux pane, as the monitor sees it: one agent row with its kind,
// folder, branch, terminal and the status its session file gives.

#include "Services/Agents/AgentRowBuilder.h"
#include "Services/Agents/ClaudeSessionReader.h"
#include "Services/Hooks/AgentEventURL.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Hooks/HookInstaller.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Hooks/ShellQuote.h"
#include "Shared/JSONValue.h"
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
    EXPECT_EQ(row.cwd(), work);
    EXPECT_EQ(row.gitBranch(), QStringLiteral("checkout-flow"));
    EXPECT_EQ(row.project(), QStringLiteral("shop"));
    ASSERT_TRUE(row.terminal());
    const auto* pane = row.terminal()->get<TerminalLocator::Tmux>();
    ASSERT_TRUE(pane) << "terminal: " << row.terminal()->appName().toStdString();
    EXPECT_TRUE(pane->pane.startsWith(QLatin1Char('%')));

    // The session file says what the row shows: at its prompt, not working.
    QFile file(home.file(QStringLiteral(".claude/sessions/%1.json").arg(pid)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject session = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(row.claudeSessionId(), session.value(QLatin1String("sessionId")).toString());
    EXPECT_EQ(session.value(QLatin1String("status")).toString(), QStringLiteral("idle"));
    EXPECT_TRUE(row.status == AgentStatus::ready || row.status == AgentStatus::idle) << "status " << int(row.status);
}

// The real Claude Code with its hooks installed as the settings page
// installs them, Pomarel's program standing in as a script that records the
// URL it is given, and a monitor that receives each recorded URL once, in
// order, at every pass.
class HookedClaude {
public:
    // Starts claude against `server` and a monitor; says why not, if not.
    std::optional<std::string> start(const QString& program, std::unique_ptr<test::ClaudeCodeModelServer> server)
    {
        settings.setNotifyEnabled(true);
        const std::optional<AgentEventURL::Hook> hooks = test::ClaudeCodeAgent::recordingHooks(home.path(), m_record);
        if (!hooks || HookInstaller::apply(*hooks, home.path()))
            return "the hooks could not be installed";
        if (!QDir().mkpath(work))
            return "no work folder";
        m_server = std::move(server);
        if (!m_server->port())
            return "the model server did not start: " + m_server->errors().toStdString();
        claude = std::make_unique<test::ClaudeCodeSession>(program, home.path(), work, m_server->baseURL());
        if (!claude->pid())
            return "claude could not be started in tmux";
        if (!claude->waitUntilReady(25s))
            return "claude did not show its prompt:\n" + claude->screen().toStdString();
        startMonitor();
        return std::nullopt;
    }
    // A monitor of its own, as a copy of Pomarel started again has.
    void startMonitor()
    {
        monitor.reset();
        monitor = std::make_unique<PortMonitor>(settings, UsageHistoryStore(home.file(QStringLiteral("history"))));
        monitor->events().post = [this](const AgentEventCenter::Notice& notice) { told.append(notice.body); };
    }

    std::optional<AgentRow> agentRow() const
    {
        for (const AgentRow& row : monitor->agents()) {
            if (row.pid == *claude->pid())
                return row;
        }
        return std::nullopt;
    }
    // The URLs the hooks handed over, whole lines only.
    QList<QByteArray> recorded() const
    {
        QFile file(m_record);
        QList<QByteArray> lines = file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
        if (!lines.isEmpty())
            lines.removeLast(); // the rest after the last newline
        return lines;
    }
    bool hookSaid(const char* kind) const
    {
        const QList<QByteArray> lines = recorded();
        return std::any_of(lines.cbegin(), lines.cend(),
            [&](const QByteArray& line) { return line.contains(QByteArray("e=") + kind + '&'); });
    }
    std::string urls() const { return recorded().join(' ').toStdString(); }
    bool allDelivered() const { return m_delivered == recorded().size(); }
    // Delivers what came since, up to an input event while those are held.
    void deliver()
    {
        const QList<QByteArray> lines = recorded();
        for (; m_delivered < lines.size(); ++m_delivered) {
            if (holdInput && lines[m_delivered].contains("e=input&"))
                break;
            monitor->handleAgentEvent(QUrl(QString::fromUtf8(lines[m_delivered])));
        }
    }
    // Delivers what came since, and refreshes.
    void pass()
    {
        deliver();
        const QFuture<void> running = monitor->refresh();
        waitFor([&] { return running.isFinished(); }, 10s);
    }
    bool waits()
    {
        pass();
        const std::optional<AgentRow> row = agentRow();
        return row && row->status == AgentStatus::waiting && monitor->waitingCount() == 1;
    }
    bool rests()
    {
        pass();
        const std::optional<AgentRow> row = agentRow();
        return row && row->statusSource == AgentStatusSource::claude && row->status != AgentStatus::waiting
            && row->status != AgentStatus::working && monitor->waits().queue.isEmpty();
    }

    test::TempHome home;
    const QString work = home.file(QStringLiteral("work"));
    QSettings defaults {home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat};
    AppSettings settings {&defaults};
    std::unique_ptr<test::ClaudeCodeSession> claude;
    std::unique_ptr<PortMonitor> monitor;
    QStringList told; // the notices' texts
    bool holdInput = false;

private:
    const QString m_record = home.file(QStringLiteral("urls.txt"));
    std::unique_ptr<test::ClaudeCodeModelServer> m_server;
    qsizetype m_delivered = 0;
};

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
    HookedClaude agent;
    const std::optional<std::string> failed = agent.start(installed.program,
        std::make_unique<test::ClaudeCodeModelServer>(
            QStringLiteral("touch ") + ShellQuote::word(agent.work + QStringLiteral("/made"))));
    ASSERT_FALSE(failed) << *failed;
    test::ClaudeCodeSession& claude = *agent.claude;
    PortMonitor& monitor = *agent.monitor;
    ASSERT_TRUE(waitFor([&] { return agent.rests(); }, 30s))
        << "no resting agent row; claude shows:\n" << claude.screen().toStdString();

    claude.submit(QStringLiteral("Make the file"));
    ASSERT_TRUE(waitFor([&] { return claude.screen().contains(QStringLiteral("Do you want to proceed?")); }, 30s))
        << claude.screen().toStdString();
    // The dialog, then claude's notification about it: an input event. The
    // event has reached the event centre before the dialog is answered.
    const auto heard = [&] {
        const std::optional<AgentRow> row = agent.agentRow();
        return agent.hookSaid("input") && row && monitor.events().awaitingInput().contains(row->member());
    };
    ASSERT_TRUE(waitFor([&] { return agent.waits() && heard(); }, 30s))
        << "urls: " << agent.urls() << "; claude shows:\n"
        << claude.screen().toStdString();
    EXPECT_EQ(agent.agentRow()->waitingFor(), QStringLiteral("permission prompt"));

    claude.press(QStringLiteral("Escape"));
    ASSERT_TRUE(waitFor([&] { return agent.rests(); }, 30s)) << "still waiting after the refusal; claude shows:\n"
                                                             << claude.screen().toStdString();
    for (int each = 0; each < 3; ++each) {
        agent.pass();
        EXPECT_NE(agent.agentRow()->status, AgentStatus::waiting);
    }
    // A refused dialog is no finished task, and the row says so too: at
    // rest, not "turn done".
    EXPECT_FALSE(std::any_of(agent.told.cbegin(), agent.told.cend(),
        [](const QString& body) { return body.startsWith(QStringLiteral("Done")); }));
    EXPECT_EQ(agent.agentRow()->status, AgentStatus::idle);

    // The next turn (claude answers it without a tool) starts and ends
    // without a wait left over.
    const qsizetype before = agent.recorded().size();
    claude.submit(QStringLiteral("Thanks"));
    ASSERT_TRUE(waitFor([&] { return agent.recorded().size() >= before + 2 && agent.rests(); }, 30s))
        << "status " << (agent.agentRow() ? int(agent.agentRow()->status) : -1) << ", waiting "
        << monitor.waits().queue.size() << "; urls: " << agent.urls() << "; claude shows:\n"
        << claude.screen().toStdString();

    // A minute and more at rest at its prompt: claude's notice about it runs
    // no hook, and the agent never waits.
    const qsizetype afterTurn = agent.recorded().size();
    const auto atRest = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - atRest < 75s) {
        agent.pass();
        ASSERT_NE(agent.agentRow()->status, AgentStatus::waiting) << "urls: " << agent.urls();
        ASSERT_EQ(monitor.waitingCount(), 0);
        waitFor([] { return false; }, 1s);
    }
    EXPECT_EQ(agent.recorded().size(), afterTurn) << agent.urls();
}

// With no pass of the refresh loop and no phone paired, a dialog is shown by
// claude's permission request the moment it opens, told once however many
// roads tell of it, and ends with what ends it (the session file moving on,
// the turn's stop event on the URL road): no row keeps the wait a pass read.
TEST(PortMonitorClaudeCodeTest, ADialogIsShownAtItsRequestAndEndsAtItsEndWithNoPass)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    HookedClaude agent;
    agent.settings.setNotifyMinWorkSec(0);
    const std::optional<std::string> failed = agent.start(installed.program,
        std::make_unique<test::ClaudeCodeModelServer>(
            QStringLiteral("touch ") + ShellQuote::word(agent.work + QStringLiteral("/made"))));
    ASSERT_FALSE(failed) << *failed;
    test::ClaudeCodeSession& claude = *agent.claude;
    PortMonitor& monitor = *agent.monitor;
    ASSERT_TRUE(waitFor([&] { return agent.rests(); }, 30s))
        << "no resting agent row; claude shows:\n" << claude.screen().toStdString();
    const AgentController::Member member = agent.agentRow()->member();
    // The hook socket as the application serves it with no phone paired:
    // the request goes to the monitor and is left to claude's dialog.
    QObject context;
    HookConnection::Handlers handlers;
    handlers.request = [&](HookRequest request, std::shared_ptr<HookReplying> connection) {
        monitor.handlePermissionRequest(request, [connection] { connection->respond(std::nullopt); });
    };
    HookServer server(HookServer::defaultPath(), handlers, &context);
    ASSERT_FALSE(server.start());

    claude.submit(QStringLiteral("Make the file"));
    const auto requested = [&] {
        const QList<const WaitRegistry::Wait*> open = monitor.events().waits().openWaits(member);
        return !open.isEmpty() && std::any_of(open.first()->evidence.cbegin(), open.first()->evidence.cend(),
            [](const WaitSign& sign) { return sign.source == WaitSign::Source::hook && sign.named(); });
    };
    ASSERT_TRUE(waitFor(
        [&] {
            const std::optional<AgentRow> row = agent.agentRow();
            return requested() && row && row->status == AgentStatus::waiting && monitor.waitingCount() == 1;
        },
        60s))
        << "requested " << requested() << ", status "
        << (agent.agentRow() ? int(agent.agentRow()->status) : -1) << ", waiting " << monitor.waitingCount()
        << ", open waits " << monitor.events().waits().openWaits(member).size() << "; urls: " << agent.urls()
        << "; claude shows:\n" << claude.screen().toStdString();
    ASSERT_TRUE(waitFor([&] { return claude.screen().contains(QStringLiteral("Do you want to proceed?")); }, 30s))
        << claude.screen().toStdString();
    // Its notification, delivered with no pass: the same wait, not told again.
    ASSERT_TRUE(waitFor([&] { return agent.hookSaid("input"); }, 30s)) << agent.urls();
    agent.deliver();

    claude.press(QStringLiteral("Enter"));
    ASSERT_TRUE(waitFor([&] { return agent.hookSaid("stop"); }, 30s))
        << "no stop event: " << agent.urls() << "; claude shows:\n" << claude.screen().toStdString();
    agent.deliver();
    EXPECT_TRUE(waitFor(
        [&] {
            const std::optional<AgentRow> row = agent.agentRow();
            return row && row->status != AgentStatus::waiting && monitor.waits().queue.isEmpty()
                && monitor.events().awaitingInput().isEmpty();
        },
        20s))
        << "still waiting; urls: " << agent.urls();
    EXPECT_EQ(agent.told.count(QStringLiteral("Waiting for your answer")), 1) << agent.told.join(u'|').toStdString();
}

// A permission dialog answered "yes" in the terminal whose command runs at
// once: no pass sees the agent work between the dialog and its rest, but the
// turn's stop event says it ran. The row and the notice agree: "Done after",
// and a finished turn at rest, not an idle agent.
TEST(PortMonitorClaudeCodeTest, ADialogAnsweredYesWhoseCommandRunsAtOnceEndsAFinishedTurn)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    HookedClaude agent;
    agent.settings.setNotifyMinWorkSec(0);
    const std::optional<std::string> failed = agent.start(installed.program,
        std::make_unique<test::ClaudeCodeModelServer>(
            QStringLiteral("touch ") + ShellQuote::word(agent.work + QStringLiteral("/made"))));
    ASSERT_FALSE(failed) << *failed;
    test::ClaudeCodeSession& claude = *agent.claude;
    ASSERT_TRUE(waitFor([&] { return agent.rests(); }, 30s))
        << "no resting agent row; claude shows:\n" << claude.screen().toStdString();

    claude.submit(QStringLiteral("Make the file"));
    ASSERT_TRUE(waitFor([&] { return claude.screen().contains(QStringLiteral("Do you want to proceed?")); }, 30s))
        << claude.screen().toStdString();
    ASSERT_TRUE(waitFor([&] { return agent.waits(); }, 30s)) << "urls: " << agent.urls() << "; claude shows:\n"
                                                             << claude.screen().toStdString();
    // A session at rest this soon after claude started reads idle whatever
    // happened: let it be old enough for a finished turn to show.
    const std::optional<ClaudeSession> session
        = ClaudeSessionReader::read(agent.home.file(QStringLiteral(".claude/sessions")), *claude.pid());
    ASSERT_TRUE(session && session->startedAt);
    const QDateTime oldEnough = session->startedAt->addMSecs(qint64((AgentRowBuilder::minSessionTurnSec + 1) * 1000));
    waitFor([&] { return QDateTime::currentDateTime() > oldEnough; }, 30s);

    // Answered, and no pass until the turn's stop event is written and the
    // session is at rest.
    claude.press(QStringLiteral("Enter"));
    ASSERT_TRUE(waitFor(
        [&] {
            const std::optional<ClaudeSession> now
                = ClaudeSessionReader::read(agent.home.file(QStringLiteral(".claude/sessions")), *claude.pid());
            return agent.hookSaid("stop") && now && now->status == ClaudeSession::Status::idle;
        },
        30s))
        << "no stop event: " << agent.urls() << "; claude shows:\n"
        << claude.screen().toStdString();
    EXPECT_TRUE(QFile::exists(agent.work + QStringLiteral("/made")));
    ASSERT_TRUE(waitFor([&] { return agent.rests() && agent.allDelivered(); }, 30s)) << "urls: " << agent.urls();
    for (int each = 0; each < 3; ++each)
        agent.pass();
    const auto isDone = [](const QString& body) { return body.startsWith(QStringLiteral("Done")); };
    ASSERT_EQ(std::count_if(agent.told.cbegin(), agent.told.cend(), isDone), 1) << agent.told.join(u'|').toStdString();
    EXPECT_TRUE(agent.told.last().startsWith(QStringLiteral("Done after "))) << agent.told.join(u'|').toStdString();
    EXPECT_EQ(agent.agentRow()->status, AgentStatus::ready);
}

// Pomarel quits while the real Claude Code asks a question it announced, and
// starts again. Claude Code's own notice about the question comes late (as
// seen, a few seconds after the question), so it reaches the second copy:
// that copy does not announce the wait again, and the answer ends the turn
// with its whole length, counted from the prompt the first copy saw.
TEST(PortMonitorClaudeCodeTest, AQuestionOpenAcrossARestartIsToldOnceAndItsTurnKeepsItsStart)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    const JSONValue questions = *JSONValue::parse(R"({"questions":[{"question":"Which colour should the tray use?",
        "header":"Colour","multiSelect":false,"options":[{"label":"Amber","description":"warm"},
        {"label":"Blue","description":"cool"}]}]})");
    HookedClaude agent;
    agent.settings.setNotifyMinWorkSec(0);
    const std::optional<std::string> failed
        = agent.start(installed.program, std::make_unique<test::ClaudeCodeModelServer>(QString(), QString(), questions));
    ASSERT_FALSE(failed) << *failed;
    test::ClaudeCodeSession& claude = *agent.claude;
    ASSERT_TRUE(waitFor([&] { return agent.rests(); }, 30s))
        << "no resting agent row; claude shows:\n" << claude.screen().toStdString();

    // Until the restart, claude's notice about the question is held back.
    agent.holdInput = true;
    claude.submit(QStringLiteral("Pick a colour"));
    ASSERT_TRUE(waitFor([&] { return claude.screen().contains(QStringLiteral("Which colour")); }, 30s))
        << claude.screen().toStdString();
    const QStringList toldOnce {QStringLiteral("Waiting for your answer")};
    ASSERT_TRUE(waitFor([&] { return agent.waits() && agent.told == toldOnce; }, 30s))
        << "told: " << agent.told.join(u'|').toStdString() << "; urls: " << agent.urls();
    ASSERT_TRUE(waitFor([&] { return agent.hookSaid("input"); }, 30s))
        << "claude sent no notice about its question: " << agent.urls();

    // Quit, and start again with the question open.
    agent.monitor->handOverTurns(QDateTime::currentDateTime());
    agent.startMonitor();
    agent.holdInput = false;
    ASSERT_TRUE(waitFor([&] { return agent.waits() && agent.allDelivered(); }, 30s)) << "urls: " << agent.urls();
    for (int each = 0; each < 3; ++each)
        agent.pass();

    claude.press(QStringLiteral("Enter"));
    ASSERT_TRUE(waitFor([&] { return agent.rests() && agent.hookSaid("stop"); }, 30s))
        << "still waiting after the answer; claude shows:\n"
        << claude.screen().toStdString();
    agent.pass();
    ASSERT_EQ(agent.told.size(), 2) << agent.told.join(u'|').toStdString();
    EXPECT_TRUE(agent.told[1].startsWith(QStringLiteral("Done after "))) << agent.told[1].toStdString();
    // The handover is taken once: a later start finds nothing of it.
    EXPECT_FALSE(QFile::exists(PortMonitor::turnHandoverPath()));
}

} // namespace
} // namespace pomarel
