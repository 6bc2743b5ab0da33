// Hook, plugin, Antigravity, Codex and dialog events reaching the agent rows:
// real fake agents (processes named like the agents) whose children write to
// the real hook socket, real /proc and real refresh passes.

#include "Platform/Calendar.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Asks/PluginAsks.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Processes/ProcessTable.h"
#include "Support/AskFakeConnection.h"
#include "Support/CodexOffline.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTimeZone>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Sends its first argument's JSON to the socket named second, reads the reply
// to its end and, when there was one, acknowledges it as a plugin does.
const QByteArray sender = "import socket, sys\n"
                          "s = socket.socket(socket.AF_UNIX)\n"
                          "s.connect(sys.argv[1])\n"
                          "s.sendall(sys.argv[2].encode())\n"
                          "data = b''\n"
                          "while True:\n"
                          "    chunk = s.recv(65536)\n"
                          "    if not chunk:\n"
                          "        break\n"
                          "    data += chunk\n"
                          "try:\n"
                          "    if data:\n"
                          "        s.sendall(b'{\"delivered\":true}')\n"
                          "except OSError:\n"
                          "    pass\n"
                          "s.close()\n";

AgentRow row(qint32 pid, AgentKind kind, quint64 startSec = 7)
{
    AgentRow made;
    made.pid = pid;
    made.kind = kind;
    made.startSec = startSec;
    return made;
}

TEST(PortMonitorEventsTest, EventsCountOnlyForTheNearestAgentOfTheirKind)
{
    const QList<AgentRow> rows {row(10, AgentKind::qwen), row(20, AgentKind::claude), row(30, AgentKind::qwen, 8)};
    using U = PortMonitor::Unattributed;
    struct Case {
        const char* name;
        QList<ProcessKey> chain;
        std::variant<qint32, U> expected; // the matched row's pid, or why none
    };
    const Case cases[] = {
        {"the agent itself", {{10, 7}}, 10},
        {"a child of the agent", {{11, 1}, {10, 7}, {1, 0}}, 10},
        {"a Qwen hook under Claude Code", {{21, 1}, {20, 7}, {10, 7}}, U {U::Case::otherAgent, AgentKind::claude}},
        {"a reused pid", {{31, 1}, {30, 7}}, U {U::Case::noAgent, std::nullopt}},
        {"a reused pid above a match", {{30, 7}, {10, 7}}, 10},
        {"no agent", {{99, 1}, {1, 0}}, U {U::Case::noAgent, std::nullopt}},
        {"no caller", {}, U {U::Case::noCaller, std::nullopt}},
    };
    for (const Case& item : cases) {
        const auto result = PortMonitor::attribute(item.chain, rows, AgentKind::qwen);
        if (const auto* pid = std::get_if<qint32>(&item.expected)) {
            ASSERT_TRUE(std::holds_alternative<AgentRow>(result)) << item.name;
            EXPECT_EQ(std::get<AgentRow>(result).pid, *pid) << item.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<U>(result)) << item.name;
            EXPECT_EQ(std::get<U>(result), std::get<U>(item.expected)) << item.name;
        }
    }
    EXPECT_EQ((U {U::Case::otherAgent, AgentKind::claude}).description(), "it runs under a Claude Code agent");
    EXPECT_EQ((U {U::Case::noCaller, std::nullopt}).description(), "the process that sent it is gone");
    EXPECT_EQ(PortMonitor::antigravityAgent({{40, 7}}, {row(40, AgentKind::antigravity)})->pid, 40);
    EXPECT_FALSE(PortMonitor::antigravityAgent({{40, 7}}, {row(40, AgentKind::qwen)}));
}

// Today's waits begin at midnight in the calendar the monitor was given, not
// in whatever zone the computer is set to: an hour after the computer's
// midnight, where the given calendar's day began long before, an agent
// waiting for five hours has waited five hours today.
TEST(PortMonitorEventsTest, TodaysWaitsBeginAtMidnightInTheGivenCalendar)
{
    test::TempHome home;
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    const Calendar computers = Calendar::current();
    const QDateTime midnight = computers.startOfDay(QDate(2026, 6, 11));
    // Twelve hours ahead of the computer's zone (or twelve behind, where no
    // zone is that far ahead): its day holds both ends of the wait.
    int offset = computers.timeZone().offsetFromUtc(midnight) + 12 * 3600;
    if (offset > 14 * 3600)
        offset -= 24 * 3600;
    const Calendar given {QTimeZone(offset)};
    QDateTime clock = midnight.addSecs(-4 * 3600);
    PortMonitor::Environment environment = PortMonitor::Environment::live();
    environment.inert = true;
    environment.panelWindowOnScreen = [] { return false; };
    environment.calendar = [given] { return given; };
    environment.now = [&clock] { return clock; };
    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))), environment);
    // The agent: the topmost ancestor of this process, so that this process
    // can send its events.
    const ProcessKey top = ProcessTable::chainOf(::getpid()).links.constLast();
    AgentRow agent = row(top.pid, AgentKind::qwen, top.startSec);
    agent.status = AgentStatus::working;
    monitor.setAgents({agent});
    const auto prompt = [&] {
        std::optional<AgentHookEvent> event = AgentHookEvent::from(*JSONValue::parse(
            R"({"pomarel":"qwen","event":"Notification","payload":{"notification_type":"permission_prompt"}})"));
        EXPECT_TRUE(event);
        event->caller = ::getpid();
        monitor.handleAgentHook(*event, std::make_shared<test::AskFakeConnection>());
    };

    prompt();
    ASSERT_TRUE(eventually([&] { return monitor.waits().queue.size() == 1; }, 10000));
    clock = midnight.addSecs(3600);
    prompt(); // the same wait, counted again now
    ASSERT_TRUE(eventually(
        [&] { return monitor.waits().today.value(agent.member()).seconds > 0; }, 10000));
    EXPECT_DOUBLE_EQ(monitor.waits().today.value(agent.member()).seconds, 5 * 3600.0);
}

// A shell already running that starts Claude Code in its place (`exec
// claude`) keeps its pid and its start. With the panel hidden the process
// table is read whole only every few minutes, so what lists the new agent is
// the session file it writes naming its pid, watched as it comes; and its
// age is the program's, as that file dates it, not the shell's.
TEST(PortMonitorEventsTest, AnAgentExecdInAShellIsListedByItsNewSessionFile)
{
    test::TempHome home;
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    const QString sessions = home.file(QStringLiteral(".claude/sessions"));
    ASSERT_TRUE(QDir().mkpath(sessions));
    // A program named as Claude Code's is, run by the shell when told.
    const QString program = home.file(QStringLiteral("bin/claude"));
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line; exec \"$0\" 600"), program});
    ASSERT_TRUE(shell.waitForStarted());
    const qint32 pid = qint32(shell.processId());

    PortMonitor::Environment environment = PortMonitor::Environment::live();
    environment.panelWindowOnScreen = [] { return false; };
    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))), environment);
    monitor.start();
    // The first pass has read the shell.
    ASSERT_TRUE(eventually([&] { return monitor.lastUpdated().has_value(); }, 30000));
    const auto listed = [&]() -> std::optional<AgentRow> {
        for (const AgentRow& row : monitor.agents()) {
            if (row.pid == pid)
                return row;
        }
        return std::nullopt;
    };
    ASSERT_FALSE(listed());

    shell.write("go\n");
    ASSERT_TRUE(eventually([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == program; }));
    const QDateTime started = QDateTime::currentDateTimeUtc();
    home.write(QStringLiteral(".claude/sessions/%1.json").arg(pid),
        QStringLiteral(R"({"pid":%1,"sessionId":"s1","status":"idle","startedAt":%2,"kind":"interactive"})")
            .arg(pid)
            .arg(started.toMSecsSinceEpoch())
            .toUtf8());
    // Well before the next whole read of the table (minutes away).
    ASSERT_TRUE(eventually([&] { return listed().has_value(); }, 60000)) << "the exec'd agent is not listed";
    EXPECT_EQ(listed()->kind, AgentKind::claude);
    EXPECT_TRUE(listed()->programReplaced());
    EXPECT_EQ(listed()->programStartSec(), quint64(started.toSecsSinceEpoch()));
    shell.kill();
    shell.waitForFinished();
}

class PortMonitorEventsSocketTest : public ::testing::Test {
protected:
    PortMonitorEventsSocketTest()
    {
        defaults = std::make_unique<QSettings>(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        settings = std::make_unique<AppSettings>(defaults.get());
        PortMonitor::Environment environment = PortMonitor::Environment::live();
        environment.panelWindowOnScreen = [] { return false; };
        environment.jumpToTerminal = [this](const TerminalLocator& locator) {
            jumps.append(locator);
            return QtFuture::makeReadyFuture(std::optional<QString>());
        };
        monitor = std::make_unique<PortMonitor>(
            *settings, UsageHistoryStore(home.file(QStringLiteral("history"))), environment);
        HookConnection::Handlers handlers;
        handlers.request = [](HookRequest, std::shared_ptr<HookReplying> connection) { connection->respond({}); };
        handlers.agent = [this](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
            monitor->handleAgentHook(event, connection);
        };
        handlers.antigravity = [this](AntigravityHookEvent event, std::shared_ptr<HookReplying> connection) {
            monitor->handleAntigravityHook(event, connection);
        };
        server = std::make_unique<HookServer>(HookServer::defaultPath(), handlers, &context);
        EXPECT_FALSE(server->start());
        home.write(QStringLiteral("sender.py"), sender);
    }

    ~PortMonitorEventsSocketTest() override
    {
        // Events that ended a wait started passes; they end before the
        // monitor does. A refresh asked for while one runs ends at once, so
        // ask until one starts with nothing running, and wait for that one.
        eventually(
            [&] {
                QFuture<void> pass = monitor->refresh();
                if (pass.isFinished())
                    return false;
                return eventually([&] { return pass.isFinished(); }, 20000);
            },
            20000);
    }

    // A fake agent: a process named `name` whose child sends every line
    // written to the agent's FIFO to the hook socket.
    struct FakeAgent {
        QString fifo;
        std::unique_ptr<test::SpawnedGroup> group;
    };
    FakeAgent& start(const QString& name)
    {
        const QString folder = home.file(name);
        home.write(name + QStringLiteral("/") + name,
            "#!/bin/sh\nwhile :; do\n  if IFS= read -r line < \"$1\"; then /usr/bin/python3 \"$2\" \"$3\" \"$line\"; "
            "fi\ndone\n");
        const QString program = folder + u'/' + name;
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FakeAgent& agent = agents[name];
        agent.fifo = folder + QStringLiteral("/events");
        EXPECT_EQ(mkfifo(QFile::encodeName(agent.fifo).constData(), 0600), 0);
        agent.group = std::make_unique<test::SpawnedGroup>(
            QStringList {program, agent.fifo, home.file(QStringLiteral("sender.py")), server->path()});
        return agent;
    }
    void send(const QString& name, const QByteArray& json)
    {
        const int fd = ::open(QFile::encodeName(agents[name].fifo).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const QByteArray line = json + '\n';
        ASSERT_EQ(::write(fd, line.constData(), size_t(line.size())), line.size());
        ::close(fd);
    }
    std::optional<AgentRow> listed(const QString& name) const
    {
        const auto agent = agents.find(name);
        const qint32 pid = agent != agents.end() && agent->second.group ? agent->second.group->pid() : 0;
        for (const AgentRow& each : monitor->agents()) {
            if (each.pid == pid)
                return each;
        }
        return std::nullopt;
    }
    bool waiting(const QString& name) const
    {
        const auto found = listed(name);
        return found && found->status == AgentStatus::waiting
            && std::any_of(monitor->waits().queue.cbegin(), monitor->waits().queue.cend(),
                [&](const WaitingAgent& each) { return each.member == found->member(); });
    }
    void listAll()
    {
        ASSERT_TRUE(eventually(
            [&] {
                QFuture<void> pass = monitor->refresh();
                eventually([&] { return pass.isFinished(); }, 20000);
                return std::all_of(
                    agents.cbegin(), agents.cend(), [&](const auto& each) { return listed(each.first).has_value(); });
            },
            20000));
    }

    test::TempHome home;
    QObject context;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<PortMonitor> monitor;
    std::unique_ptr<HookServer> server;
    std::map<QString, FakeAgent> agents;
    QList<TerminalLocator> jumps;

    // The result of an operation that continues on the main thread.
    template <typename T> static T finished(QFuture<T> future)
    {
        QElapsedTimer timer;
        timer.start();
        while (!future.isFinished() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(future.isFinished());
        return future.isFinished() ? future.result() : T {};
    }
};

TEST_F(PortMonitorEventsSocketTest, HookEventsOfEachAgentStartAndEndItsWait)
{
    struct Agent {
        const char* name;
        const char* source;
        QByteArray waits; // event and payload that make it wait
        QByteArray works; // event and payload that end the wait
    };
    const Agent kinds[] = {
        {"qwen", "qwen", R"("event":"Notification","payload":{"notification_type":"permission_prompt"})",
            R"("event":"UserPromptSubmit","payload":{"submitted_prompt":""})"},
        {"devin", "devin", R"("event":"PermissionRequest","payload":{})", R"("event":"PostToolUse","payload":{})"},
        {"junie", "junie", R"("event":"PermissionRequest","payload":{})", R"("event":"UserPromptSubmit","payload":{})"},
        {"copilot", "copilot", R"("event":"notification","payload":{"notification_type":"permission_prompt"})",
            R"("event":"postToolUse","payload":{})"},
        {"opencode", "opencode", R"("event":"waiting","payload":{})", R"("event":"answered","payload":{})"},
        {"kilo", "kilo", R"("event":"waiting","payload":{})", R"("event":"busy","payload":{})"},
    };
    for (const Agent& kind : kinds)
        start(QString::fromLatin1(kind.name));
    listAll();
    for (const Agent& kind : kinds) {
        const QString name = QString::fromLatin1(kind.name);
        const QByteArray head = R"({"pomarel":")" + QByteArray(kind.source) + R"(",)";
        EXPECT_FALSE(waiting(name)) << kind.name;
        send(name, head + kind.waits + "}");
        EXPECT_TRUE(eventually([&] { return waiting(name); })) << kind.name;
        send(name, head + kind.works + "}");
        // The wait ends and the rows are rebuilt at once, not at the next tick.
        EXPECT_TRUE(eventually([&] { return !waiting(name) && listed(name); })) << kind.name;
        EXPECT_FALSE(monitor->events().awaitingInput().contains(listed(name)->member())) << kind.name;
    }

    // A Qwen Code event sent from under a Copilot agent changes nothing.
    const QList<ProcessKey> underCopilot = PortMonitor::ancestry(agents[QStringLiteral("copilot")].group->pid());
    EXPECT_TRUE(std::holds_alternative<PortMonitor::Unattributed>(
        PortMonitor::attribute(underCopilot, monitor->agents(), AgentKind::qwen)));
    send(QStringLiteral("copilot"),
        R"({"pomarel":"qwen","event":"Notification","payload":{"notification_type":"permission_prompt"}})");
    QTest::qWait(500);
    EXPECT_FALSE(waiting(QStringLiteral("copilot")));
}

TEST_F(PortMonitorEventsSocketTest, AntigravityShowsItsToolCallWhileItAsks)
{
    start(QStringLiteral("agy"));
    listAll();
    send(QStringLiteral("agy"),
        R"({"pomarel":"antigravity","event":"PreToolUse","payload":{"conversationId":"c","toolCall":{"name":"ask_question","args":{"questions":[{"question":"Which?"}]}}}})");
    ASSERT_TRUE(eventually([&] { return waiting(QStringLiteral("agy")); }));
    EXPECT_EQ(listed(QStringLiteral("agy"))->toolCall->tool, "ask_question");
    EXPECT_EQ(listed(QStringLiteral("agy"))->toolCall->question(), "Which?");

    // The screen ask going away does not end a question the agent still asks.
    monitor->screenDialog(listed(QStringLiteral("agy"))->member(), false);
    EXPECT_TRUE(waiting(QStringLiteral("agy")));

    send(QStringLiteral("agy"),
        R"({"pomarel":"antigravity","event":"PostToolUse","payload":{"conversationId":"c","toolCall":{"name":"ask_question"}}})");
    EXPECT_TRUE(eventually([&] {
        return !waiting(QStringLiteral("agy")) && listed(QStringLiteral("agy"))
            && !listed(QStringLiteral("agy"))->toolCall;
    }));
}

TEST_F(PortMonitorEventsSocketTest, PluginAsksGoToTheStoreAndTheAgentWaitsEitherWay)
{
    PluginAsks asks(PluginAsks::Environment {}, &context);
    bool offering = false;
    asks.offering = [&] { return offering; };
    monitor->onAgentAsk = [&](const AgentHookEvent& event, std::optional<AgentRow> agent,
                              std::shared_ptr<HookReplying> connection) { asks.receive(event, agent, connection); };
    start(QStringLiteral("opencode"));
    listAll();
    const QByteArray permission
        = R"({"pomarel":"opencode","event":"permission","payload":)"
          R"({"id":"r1","permission":"bash","metadata":{"command":"rm -rf build"},"always":["rm *"]}})";

    // No phone: the plugin's dialog answers, and the agent still waits.
    send(QStringLiteral("opencode"), permission);
    ASSERT_TRUE(eventually([&] { return waiting(QStringLiteral("opencode")); }));
    EXPECT_TRUE(asks.held().isEmpty());

    send(QStringLiteral("opencode"), R"({"pomarel":"opencode","event":"answered","payload":{}})");
    ASSERT_TRUE(eventually([&] { return !waiting(QStringLiteral("opencode")) && listed(QStringLiteral("opencode")); }));

    // A phone: the ask is held for the agent's row with the plugin's texts.
    offering = true;
    send(QStringLiteral("opencode"), permission);
    ASSERT_TRUE(eventually([&] { return asks.held().size() == 1; }));
    const AgentRow agent = *listed(QStringLiteral("opencode"));
    const auto ask = asks.current(agent.member());
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->tool, "Bash");
    EXPECT_EQ(ask->summary, "rm -rf build");
    EXPECT_EQ(ask->always, "rm *, until opencode restarts");
    EXPECT_TRUE(eventually([&] { return waiting(QStringLiteral("opencode")); }));

    QFuture<AnswerResult> result = asks.answer(ask->askId, agent.member(), RelayMessage::AnswerChoice::allowAlways());
    ASSERT_TRUE(eventually([&] { return result.isFinished(); }));
    EXPECT_EQ(result.result(), AnswerResult::success(agent.label()));
}

TEST_F(PortMonitorEventsSocketTest, CodexChangesAndDialogsMoveWaits)
{
    // Rows held by the test stand for a Codex agent and an opencode agent.
    AgentRow codex = row(qint32(getpid()), AgentKind::codex, 5);
    AgentRow opencode = row(qint32(getppid()), AgentKind::opencode, 6);
    AgentRow devin = row(1, AgentKind::devin, 7);
    opencode.edit().terminal = TerminalLocator(TerminalLocator::Orca {QStringLiteral("term_1")});
    monitor->setAgents({codex, opencode, devin});
    const auto awaiting
        = [&](const AgentRow& each) { return monitor->events().awaitingInput().contains(each.member()); };

    monitor->handleCodex(CodexDaemon::Change::waiting, codex);
    EXPECT_TRUE(awaiting(codex));
    EXPECT_EQ(monitor->waits().queue.value(0).member, codex.member());
    EXPECT_FALSE(finished(monitor->jumpToLongestWaiting())); // no terminal

    monitor->screenDialog(opencode.member(), true);
    monitor->screenDialog(devin.member(), true); // not an agent whose dialogs count
    EXPECT_TRUE(awaiting(opencode));
    EXPECT_FALSE(awaiting(devin));
    EXPECT_TRUE(finished(monitor->jumpToLongestWaiting()));
    ASSERT_EQ(jumps.size(), 1);
    EXPECT_EQ(jumps.first(), *opencode.terminal());

    monitor->handleCodex(CodexDaemon::Change::progress, codex);
    EXPECT_FALSE(awaiting(codex));
    monitor->screenDialog(opencode.member(), false);
    EXPECT_FALSE(awaiting(opencode));

    // A change for a row that left the list is dropped.
    monitor->handleCodex(CodexDaemon::Change::waiting, row(424242, AgentKind::codex));
    EXPECT_EQ(monitor->events().awaitingInput().size(), 0);

    // A wait that either of two Codex agents of one folder may own shows on
    // both and ends on both; what their rows say of their work stays theirs.
    // Two such waits at once each end on their own.
    const AgentRow one = row(3, AgentKind::codex, 8);
    const AgentRow twin = row(2, AgentKind::codex, 9);
    monitor->setAgents({one, twin});
    const WaitSign first = WaitSign::serverThread(QStringLiteral("s"), 1);
    const WaitSign second = WaitSign::serverThread(QStringLiteral("u"), 2);
    for (const WaitSign& sign : {first, second}) {
        for (const AgentRow& each : {one, twin})
            monitor->handleCodex(CodexDaemon::Change::sharedWaiting, each, sign);
    }
    EXPECT_TRUE(awaiting(one));
    EXPECT_TRUE(awaiting(twin));
    EXPECT_EQ(monitor->waits().queue.size(), 2);
    for (const AgentRow& each : monitor->agents()) {
        EXPECT_EQ(each.status, AgentStatus::waiting);
        EXPECT_NE(each.statusSource, AgentStatusSource::codex);
    }
    for (const AgentRow& each : {one, twin})
        monitor->handleCodex(CodexDaemon::Change::sharedWaitOver, each, first);
    EXPECT_TRUE(awaiting(one));
    EXPECT_TRUE(awaiting(twin));
    for (const AgentRow& each : monitor->agents())
        EXPECT_EQ(each.status, AgentStatus::waiting);
    for (const AgentRow& each : {one, twin})
        monitor->handleCodex(CodexDaemon::Change::sharedWaitOver, each, second);
    EXPECT_EQ(monitor->events().awaitingInput().size(), 0);
    for (const AgentRow& each : monitor->agents())
        EXPECT_NE(each.statusSource, AgentStatusSource::codex);
}

// Pomarel quits while a Codex agent asks for approval and starts again: the
// turn handed over is taken up when the Codex client's first word says that
// turn is still under way and waits. The wait is not told again, and the
// answer ends the turn with its whole length.
TEST_F(PortMonitorEventsSocketTest, ACodexApprovalOpenAcrossARestartIsToldOnce)
{
    settings->setNotifyEnabled(true);
    settings->setNotifyMinWorkSec(0);
    QStringList told;
    monitor->events().post = [&](const AgentEventCenter::Notice& notice) { told.append(notice.body); };
    const AgentRow codex = row(qint32(getpid()), AgentKind::codex, 5);
    monitor->setAgents({codex});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime began = now.addSecs(-600);
    monitor->events().takeOver(TurnHandover {now.addSecs(-30), {{codex.member(), began, std::nullopt, now.addSecs(-60)}}});

    monitor->handleCodexUnderWay({began.addMSecs(-began.time().msec()), true}, codex);
    monitor->handleCodex(CodexDaemon::Change::waiting, codex);
    EXPECT_TRUE(monitor->events().awaitingInput().contains(codex.member()));
    EXPECT_TRUE(told.isEmpty()) << told.join(QStringLiteral(", ")).toStdString();
    monitor->handleCodex(CodexDaemon::Change::progress, codex);
    monitor->handleCodex(CodexDaemon::Change::stop, codex);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().startsWith(QStringLiteral("Done after 10m"))) << told.first().toStdString();
}

// The wall clock was stepped between the quit and this start: the boot time
// the system gives moved with it, and so did every process's start second.
// The turn handed over still finds its agent, counted on this start's clock.
TEST_F(PortMonitorEventsSocketTest, ATurnHandedOverFindsItsAgentAfterTheWallClockWasStepped)
{
    const StartClock before {QStringLiteral("this-boot"), 1'750'000'000};
    const StartClock after {before.boot, before.bootTimeSec + 46};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime began = now.addSecs(-600);
    const AgentRow codex = row(qint32(getpid()), AgentKind::codex, after.bootTimeSec + 5);
    TurnHandover handover {now.addSecs(-30),
        {{ProcessKey {codex.pid, before.bootTimeSec + 5}, began, std::nullopt, now.addSecs(-60)}}, before};
    // The copy the fixture started has looked for its handover already.
    ASSERT_TRUE(eventually([&] { return !monitor->events().handoverDue(); }, 10000));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(PortMonitor::turnHandoverPath()).path()));
    home.write(QDir(home.path()).relativeFilePath(PortMonitor::turnHandoverPath()), *handover.encoded());

    PortMonitor::Environment environment = PortMonitor::Environment::live();
    environment.panelWindowOnScreen = [] { return false; };
    environment.startClock = [after] { return after; };
    monitor = std::make_unique<PortMonitor>(
        *settings, UsageHistoryStore(home.file(QStringLiteral("history2"))), environment);
    ASSERT_TRUE(eventually([&] { return !monitor->events().handoverDue(); }, 10000));
    settings->setNotifyEnabled(true);
    settings->setNotifyMinWorkSec(0);
    QStringList told;
    monitor->events().post = [&](const AgentEventCenter::Notice& notice) { told.append(notice.body); };
    monitor->setAgents({codex});

    monitor->handleCodexUnderWay({began.addMSecs(-began.time().msec()), true}, codex);
    monitor->handleCodex(CodexDaemon::Change::waiting, codex);
    EXPECT_TRUE(told.isEmpty()) << told.join(QStringLiteral(", ")).toStdString();
    monitor->handleCodex(CodexDaemon::Change::progress, codex);
    monitor->handleCodex(CodexDaemon::Change::stop, codex);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().startsWith(QStringLiteral("Done after 10m"))) << told.first().toStdString();
}

// While the Codex client follows a thread, the agent's row shows what the
// server says, not a guess from its CPU: working while the thread is active,
// waiting while it asks, done when it goes idle; passes keep it so. A turn
// that ends straight from its approval (the user declined and ended it
// there) is no finished task: no "Done", and the row is at rest.
TEST_F(PortMonitorEventsSocketTest, CodexRowsFollowTheServerAndADeclinedTurnIsNotDone)
{
    settings->setNotifyEnabled(true);
    settings->setNotifyMinWorkSec(0);
    QStringList told;
    monitor->events().post = [&](const AgentEventCenter::Notice& notice) { told.append(notice.body); };
    const QString work = home.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    const auto terminal = test::CodexOffline::startTerminalStandIn(home.file(QStringLiteral("bin")), work);
    ASSERT_TRUE(terminal && terminal->started());
    const auto codexRow = [&]() -> std::optional<AgentRow> {
        for (const AgentRow& each : monitor->agents()) {
            if (each.pid == terminal->pid())
                return each;
        }
        return std::nullopt;
    };
    const auto pass = [&] {
        QFuture<void> running = monitor->refresh();
        return eventually([&] { return running.isFinished(); }, 20000);
    };
    ASSERT_TRUE(eventually([&] { return pass() && codexRow().has_value(); }, 20000));
    EXPECT_EQ(codexRow()->status, AgentStatus::idle); // an idle process: idle by its CPU

    const auto shows = [&](AgentStatus status) {
        const std::optional<AgentRow> now = codexRow();
        return now && now->status == status && now->statusSource == AgentStatusSource::codex;
    };
    monitor->handleCodex(CodexDaemon::Change::start, *codexRow());
    EXPECT_TRUE(shows(AgentStatus::working));
    ASSERT_TRUE(pass());
    EXPECT_TRUE(shows(AgentStatus::working)) << int(codexRow()->status);
    monitor->handleCodex(CodexDaemon::Change::waiting, *codexRow());
    EXPECT_TRUE(shows(AgentStatus::waiting));
    monitor->handleCodex(CodexDaemon::Change::progress, *codexRow());
    EXPECT_TRUE(shows(AgentStatus::working));
    monitor->handleCodex(CodexDaemon::Change::stop, *codexRow());
    EXPECT_TRUE(shows(AgentStatus::ready));
    EXPECT_TRUE(codexRow()->statusSince);
    ASSERT_TRUE(pass());
    EXPECT_TRUE(shows(AgentStatus::ready));
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.last().startsWith(QStringLiteral("Done"))) << told.last().toStdString();

    told.clear();
    monitor->handleCodex(CodexDaemon::Change::start, *codexRow());
    monitor->handleCodex(CodexDaemon::Change::waiting, *codexRow());
    monitor->handleCodex(CodexDaemon::Change::stop, *codexRow());
    EXPECT_TRUE(shows(AgentStatus::idle));
    EXPECT_FALSE(monitor->events().awaitingInput().contains(codexRow()->member()));
    EXPECT_TRUE(std::none_of(told.cbegin(), told.cend(),
        [](const QString& body) { return body.startsWith(QStringLiteral("Done")); }))
        << told.join(QStringLiteral(", ")).toStdString();

    // Declined in the terminal, which went on a moment and then stopped the
    // turn: the server calls it interrupted. No "Done" either.
    told.clear();
    monitor->handleCodex(CodexDaemon::Change::start, *codexRow());
    monitor->handleCodex(CodexDaemon::Change::waiting, *codexRow());
    monitor->handleCodex(CodexDaemon::Change::progress, *codexRow());
    monitor->handleCodex(CodexDaemon::Change::interrupted, *codexRow());
    EXPECT_TRUE(shows(AgentStatus::idle));
    EXPECT_TRUE(std::none_of(told.cbegin(), told.cend(),
        [](const QString& body) { return body.startsWith(QStringLiteral("Done")); }))
        << told.join(QStringLiteral(", ")).toStdString();
}

} // namespace
} // namespace pomarel
