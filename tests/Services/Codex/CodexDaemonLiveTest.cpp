#include "Services/Codex/CodexDaemon.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Usage/UsageHistoryStore.h"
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
#include <algorithm>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using Change = CodexDaemon::Change;

// The real Codex app server, offline, serving a work folder; a home of
// Pomarel's own for the monitor and its settings. Skipped when Codex can't
// be had.
class CodexDaemonLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installed = test::CodexOffline::installForTest();
        if (installed.program.isEmpty())
            GTEST_SKIP() << installed.skipReason;
        ASSERT_TRUE(codexHome.isValid() && QDir(codexHome.path()).mkdir(QStringLiteral("work")));
        work = QDir(codexHome.filePath(QStringLiteral("work"))).canonicalPath();
        home = std::make_unique<test::TempHome>();
        defaults = std::make_unique<QSettings>(home->file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        settings = std::make_unique<AppSettings>(defaults.get());
        monitoring.panelWindowOnScreen = [] { return false; };
    }

    // Starts the model API, which asks to run each of `commands` in turn,
    // and the app server; false when the server doesn't listen.
    bool serve(const QStringList& commands)
    {
        model = std::make_unique<test::CodexModelServer>(commands);
        if (!model->port())
            return false;
        server = std::make_unique<test::CodexAppServerProcess>(installed.program, codexHome.path(), model->baseURL(), work);
        return server->waitUntilListening(20s);
    }
    // The daemon's environment, on that server.
    CodexDaemon::Environment codex() const
    {
        CodexDaemon::Environment environment = CodexDaemon::Environment::standard();
        environment.socket = server->socket();
        environment.every = std::chrono::milliseconds(200);
        return environment;
    }
    UsageHistoryStore history() const { return UsageHistoryStore(home->file(QStringLiteral("history"))); }

    test::NpmTool::ForTest installed;
    QTemporaryDir codexHome {QDir::tempPath() + QStringLiteral("/cx-XXXXXX")};
    QString work;
    std::unique_ptr<test::TempHome> home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    PortMonitor::Environment monitoring = PortMonitor::Environment::live();
    std::unique_ptr<test::CodexModelServer> model;
    std::unique_ptr<test::CodexAppServerProcess> server;
};

// One copy of Pomarel, as it runs and quits.
struct Copy {
    PortMonitor monitor;
    CodexDaemon daemon;
    QList<AgentEventCenter::Notice> notices;
    Copy(AppSettings& settings, const UsageHistoryStore& history, const PortMonitor::Environment& environment,
        const CodexDaemon::Environment& codex)
        : monitor(settings, history, environment)
        , daemon(codex, [this] { return monitor.agents(); })
    {
        monitor.events().post = [this](const AgentEventCenter::Notice& notice) { notices.append(notice); };
        daemon.onChange = [this](const AgentRow& row, CodexDaemon::Change change,
                              const std::optional<WaitSign>& wait) { monitor.handleCodex(change, row, wait); };
        daemon.onUnderWay = [this](const AgentRow& row, const CodexDaemon::UnderWay& turn) {
            monitor.handleCodexUnderWay(turn, row);
        };
        daemon.onWaitRequest = [this](const AgentRow& row, const WaitSign& request) {
            monitor.handleCodexWaitRequest(request, row);
        };
        daemon.onWaitOver
            = [this](const AgentRow& row, const WaitSign& request) { monitor.handleCodexWaitOver(request, row); };
        QObject::connect(&monitor, &PortMonitor::codexOwnersRead, &daemon, &CodexDaemon::takeOverOwners);
    }
    // Lists the agent of `pid` and connects to the server: the agent, or
    // nothing when either fails.
    std::optional<ProcessKey> connectFor(qint64 pid)
    {
        const std::optional<AgentRow> listed = test::listedAgentRow(monitor, qint32(pid));
        if (!listed)
            return std::nullopt;
        daemon.start();
        if (!QTest::qWaitFor([&] { return daemon.isConnected() && !daemon.isConnecting(); }, 20'000))
            return std::nullopt;
        return listed->member();
    }
    int waitNotices() const
    {
        return int(std::count_if(notices.begin(), notices.end(),
            [](const AgentEventCenter::Notice& notice) { return notice.kind == AgentEventKind::input; }));
    }
};

// The daemon against the real Codex app server, offline, started as users
// start it (npm's launcher, in the project folder): a thread of the terminal
// UI asks to run a command; the daemon follows it, holds the approval as an
// ask, the phone's allow makes the command run, and the turn's changes reach
// the monitor. The launcher is the shared server, not a second agent there.
TEST_F(CodexDaemonLiveTest, ARealApprovalIsHeldAnsweredAndTheTurnReachesTheMonitor)
{
    ASSERT_TRUE(serve({QStringLiteral("echo approved-from-the-phone")}));

    // The monitor lists one Codex agent in the work folder.
    PortMonitor monitor(*settings, history(), monitoring);
    // The terminal UI's process, as the monitor lists it.
    const auto terminal = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("bin")), work);
    ASSERT_TRUE(terminal && terminal->started());
    const auto listed = [&]() -> std::optional<AgentRow> {
        for (const AgentRow& row : monitor.agents())
            if (row.pid == terminal->pid())
                return row;
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFuture<void> pass = monitor.refresh();
            (void)QTest::qWaitFor([&] { return pass.isFinished(); }, 20'000);
            return listed().has_value();
        },
        60'000));
    const AgentRow agent = *listed();
    ASSERT_EQ(agent.kind, AgentKind::codex);
    ASSERT_EQ(agent.cwd(), work);
    for (const AgentRow& row : monitor.agents())
        EXPECT_FALSE(row.cwd() == work && row.pid != terminal->pid())
            << "another agent in the folder: " << row.pid << " (the server is " << server->pid() << ")";

    CodexDaemon daemon(codex(), [&] { return monitor.agents(); });
    QList<Change> changes;
    bool waitedInTheMonitor = false;
    daemon.onChange = [&](const AgentRow& row, Change change, const std::optional<WaitSign>& wait) {
        changes.append(change);
        monitor.handleCodex(change, row, wait);
        if (change == Change::waiting)
            waitedInTheMonitor = monitor.events().awaitingInput().contains(agent.member());
    };
    std::optional<RelayMessage::PendingAsk> asked;
    daemon.onAskChange = [&](const ProcessKey&, const std::optional<RelayMessage::PendingAsk>& ask) {
        if (ask)
            asked = ask;
    };
    daemon.offering = [] { return true; };
    daemon.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.isConnected() && !daemon.isConnecting(); }, 20'000));

    test::CodexDriver driver(server->socket(), work, QStringLiteral("run it"), {});
    ASSERT_FALSE(driver.threadId(30s).isEmpty()) << driver.errors().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.has_value(); }, 30'000))
        << driver.lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(asked->tool, QStringLiteral("Shell"));
    EXPECT_EQ(asked->summary, QStringLiteral("echo approved-from-the-phone"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.contains(Change::waiting); }, 10'000));
    EXPECT_TRUE(waitedInTheMonitor);

    const Task<AnswerResult> answering = daemon.answer(asked->askId, agent.member(), RelayMessage::AnswerChoice::allow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answering.isDone(); }, 10'000));
    EXPECT_EQ(answering.result(), AnswerResult::success(agent.label()));
    EXPECT_TRUE(driver.waitForLine(QStringLiteral("done"), 90s)) << driver.lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->log().contains(QStringLiteral("approved-from-the-phone")); }, 10'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.contains(Change::stop); }, 10'000));
    EXPECT_EQ(changes.first(), Change::start);
    EXPECT_LT(changes.indexOf(Change::waiting), changes.indexOf(Change::stop));
    EXPECT_FALSE(monitor.events().awaitingInput().contains(agent.member()));
    EXPECT_TRUE(daemon.held().empty());

    daemon.stop();
    EXPECT_FALSE(daemon.isConnected());
}

// Two real Codex sessions wait at once in one folder of two Codex agents
// whose screens can't be read (stand-ins in no terminal of ours): each wait
// shows on both agents, since either may own it. Answering one leaves both
// showing the other's wait, which ends once it is answered too.
TEST_F(CodexDaemonLiveTest, TwoWaitsOfAFolderEndEachOnItsOwn)
{
    ASSERT_TRUE(serve({QStringLiteral("echo asked-twice")}));
    const auto one = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("one")), work);
    const auto two = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("two")), work);
    ASSERT_TRUE(one && one->started() && two && two->started());

    PortMonitor monitor(*settings, history(), monitoring);
    const std::optional<AgentRow> first = test::listedAgentRow(monitor, one->pid());
    const std::optional<AgentRow> second = test::listedAgentRow(monitor, two->pid());
    ASSERT_TRUE(first && second);
    const auto waiting = [&](const AgentRow& row) { return monitor.events().awaitingInput().contains(row.member()); };

    CodexDaemon daemon(codex(), [&] { return monitor.agents(); });
    daemon.onChange = [&](const AgentRow& row, Change change, const std::optional<WaitSign>& wait) {
        monitor.handleCodex(change, row, wait);
    };
    daemon.onWaitRequest = [&](const AgentRow& row, const WaitSign& request) { monitor.handleCodexWaitRequest(request, row); };
    daemon.onWaitOver = [&](const AgentRow& row, const WaitSign& request) { monitor.handleCodexWaitOver(request, row); };
    daemon.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.isConnected() && !daemon.isConnecting(); }, 20'000));

    test::CodexDriver::Options answering;
    answering.acceptOnCall = true;
    test::CodexDriver a(server->socket(), work, QStringLiteral("run it"), answering);
    test::CodexDriver b(server->socket(), work, QStringLiteral("run it"), answering);
    const QString threadA = a.threadId(30s);
    const QString threadB = b.threadId(30s);
    ASSERT_FALSE(threadA.isEmpty() || threadB.isEmpty()) << a.errors().toStdString() << b.errors().toStdString();
    // Whether a wait of the agent's open now is of the thread.
    const auto carries = [&](const AgentRow& row, const QString& thread) {
        const QList<const WaitRegistry::Wait*> open = monitor.events().waits().openWaits(row.member());
        return std::any_of(open.cbegin(), open.cend(), [&](const WaitRegistry::Wait* wait) {
            return std::any_of(wait->evidence.cbegin(), wait->evidence.cend(),
                [&](const WaitSign& sign) { return sign.thread() == thread; });
        });
    };
    const auto carriesBoth = [&](const AgentRow& row) { return carries(row, threadA) && carries(row, threadB); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return carriesBoth(*first) && carriesBoth(*second); }, 30'000))
        << a.lines().join(QLatin1Char(' ')).toStdString() << " / " << b.lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(waiting(*first) && waiting(*second));

    a.acceptOne();
    ASSERT_TRUE(a.waitForLine(QStringLiteral("done"), 90s)) << a.lines().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !carries(*first, threadA) && !carries(*second, threadA); }, 10'000));
    EXPECT_TRUE(waiting(*first));
    EXPECT_TRUE(waiting(*second));

    b.acceptOne();
    ASSERT_TRUE(b.waitForLine(QStringLiteral("done"), 90s)) << b.lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !waiting(*first) && !waiting(*second); }, 10'000));
    daemon.stop();
}

// A real Codex turn asks twice, the second approval the moment the first is
// answered (no phone paired): each is a wait of its own, announced.
TEST_F(CodexDaemonLiveTest, EachApprovalOfATurnIsAnnouncedHoweverSoonAfterTheLast)
{
    ASSERT_TRUE(serve({QStringLiteral("echo first-of-two"), QStringLiteral("echo second-of-two")}));
    const auto terminal = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("bin")), work);
    ASSERT_TRUE(terminal && terminal->started());
    Copy copy(*settings, history(), monitoring, codex());
    const std::optional<ProcessKey> agent = copy.connectFor(terminal->pid());
    ASSERT_TRUE(agent);
    test::CodexDriver::Options answering;
    answering.acceptOnCall = true;
    test::CodexDriver driver(server->socket(), work, QStringLiteral("run both"), answering);
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy.waitNotices() == 1; }, 30'000))
        << driver.lines().join(QLatin1Char(' ')).toStdString();

    driver.acceptOne();
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy.waitNotices() == 2; }, 30'000))
        << driver.lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(copy.monitor.events().awaitingInput().contains(*agent));
    driver.acceptOne();
    ASSERT_TRUE(driver.waitForLine(QStringLiteral("done"), 90s)) << driver.lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !copy.monitor.events().awaitingInput().contains(*agent); }, 10'000));
    EXPECT_EQ(copy.waitNotices(), 2);
    copy.daemon.stop();
}

// Pomarel quits in the middle of a real Codex turn whose approval it
// announced (no phone paired), and the answer to it comes while no copy
// runs; the turn's next approval, asked then, is a new wait, which the next
// copy announces: the handover named the request announced, not only the
// turn.
TEST_F(CodexDaemonLiveTest, AnApprovalAskedWhileNoCopyRanIsAnnounced)
{
    ASSERT_TRUE(serve({QStringLiteral("echo first-approval"), QStringLiteral("echo second-approval")}));
    const auto terminal = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("bin")), work);
    ASSERT_TRUE(terminal && terminal->started());
    const QString approvalAsked = QStringLiteral("request item/commandExecution/requestApproval");

    std::optional<test::CodexDriver> driver;
    ProcessKey agent;
    {
        Copy first(*settings, history(), monitoring, codex());
        const std::optional<ProcessKey> listed = first.connectFor(terminal->pid());
        ASSERT_TRUE(listed);
        agent = *listed;
        test::CodexDriver::Options answering;
        answering.acceptOnCall = true;
        driver.emplace(server->socket(), work, QStringLiteral("run both"), answering);
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.waitNotices() == 1; }, 30'000))
            << driver->lines().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(first.monitor.events().awaitingInput().contains(agent));
        // The request the wait is for, named once the session is followed.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const TurnHandover handover = first.monitor.events().handOver(QDateTime::currentDateTimeUtc());
                return handover.turns.size() == 1 && handover.turns[0].announcedRequests.size() == 1
                    && handover.turns[0].announcedRequests[0].contains(u'#');
            },
            10'000));
        first.monitor.handOverTurns(QDateTime::currentDateTimeUtc());
        first.daemon.stop();
    }

    // While no copy runs, the approval is answered and the next one asked.
    driver->acceptOne();
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver->lines().count(approvalAsked) == 2; }, 30'000))
        << driver->lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(model->log().contains(QStringLiteral("first-approval")));

    Copy next(*settings, history(), monitoring, codex());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !next.monitor.events().handoverDue(); }, 10'000));
    ASSERT_TRUE(test::listedAgentRow(next.monitor, terminal->pid()));
    next.daemon.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return next.waitNotices() == 1; }, 20'000));
    EXPECT_TRUE(next.monitor.events().awaitingInput().contains(agent));

    driver->acceptOne();
    EXPECT_TRUE(driver->waitForLine(QStringLiteral("done"), 90s)) << driver->lines().join(QLatin1Char(' ')).toStdString();
    next.daemon.stop();
}

// Pomarel quits while one Codex agent waits on two real approvals at once
// (two sessions in its folder, no other Codex agent there), both announced;
// the next copy, asked both again by the server, announces neither: the
// handover named every request announced. Each ends with its own answer.
TEST_F(CodexDaemonLiveTest, ApprovalsAnnouncedBeforeARestartAreNotAnnouncedAgain)
{
    ASSERT_TRUE(serve({QStringLiteral("echo asked-before-the-restart")}));
    const auto terminal = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("bin")), work);
    ASSERT_TRUE(terminal && terminal->started());
    test::CodexDriver::Options answering;
    answering.acceptOnCall = true;
    std::optional<test::CodexDriver> a;
    std::optional<test::CodexDriver> b;
    ProcessKey agent;
    {
        Copy first(*settings, history(), monitoring, codex());
        const std::optional<ProcessKey> listed = first.connectFor(terminal->pid());
        ASSERT_TRUE(listed);
        agent = *listed;
        a.emplace(server->socket(), work, QStringLiteral("run it"), answering);
        b.emplace(server->socket(), work, QStringLiteral("run it"), answering);
        // Both requests named, each its own wait, each told.
        const auto named = [&] {
            const TurnHandover handover = first.monitor.events().handOver(QDateTime::currentDateTimeUtc());
            return handover.turns.size() == 1 && handover.turns[0].announcedRequests.size() == 2
                && std::all_of(handover.turns[0].announcedRequests.cbegin(), handover.turns[0].announcedRequests.cend(),
                    [](const QString& request) { return request.contains(u'#'); });
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.waitNotices() == 2 && named(); }, 30'000))
            << a->lines().join(QLatin1Char(' ')).toStdString() << " / " << b->lines().join(QLatin1Char(' ')).toStdString();
        first.monitor.handOverTurns(QDateTime::currentDateTimeUtc());
        first.daemon.stop();
    }

    Copy next(*settings, history(), monitoring, codex());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !next.monitor.events().handoverDue(); }, 10'000));
    ASSERT_TRUE(test::listedAgentRow(next.monitor, terminal->pid()));
    next.daemon.start();
    // Both asked again: two waits open, neither told.
    const auto requestsOpen = [&] {
        int requests = 0;
        for (const WaitRegistry::Wait* wait : next.monitor.events().waits().openWaits(agent))
            requests += int(std::count_if(wait->evidence.cbegin(), wait->evidence.cend(),
                [](const WaitSign& sign) { return sign.request(); }));
        return requests;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsOpen() == 2; }, 20'000));
    EXPECT_TRUE(next.monitor.events().awaitingInput().contains(agent));
    EXPECT_EQ(next.waitNotices(), 0);

    a->acceptOne();
    ASSERT_TRUE(a->waitForLine(QStringLiteral("done"), 90s)) << a->lines().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsOpen() == 1; }, 10'000));
    EXPECT_TRUE(next.monitor.events().awaitingInput().contains(agent));
    b->acceptOne();
    ASSERT_TRUE(b->waitForLine(QStringLiteral("done"), 90s)) << b->lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !next.monitor.events().awaitingInput().contains(agent); }, 10'000));
    EXPECT_EQ(next.waitNotices(), 0);
    next.daemon.stop();
}

// Pomarel quits while a real Codex session waits in a folder of two Codex
// agents whose screens can't be read, its wait shown and announced on both;
// the next copy shows it on both again and announces it to neither: the
// handover named its stretch of waiting by the server's moment.
TEST_F(CodexDaemonLiveTest, ASharedWaitAnnouncedBeforeARestartIsNotAnnouncedAgain)
{
    ASSERT_TRUE(serve({QStringLiteral("echo shared-across-the-restart")}));
    const auto one = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("one")), work);
    const auto two = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("two")), work);
    ASSERT_TRUE(one && one->started() && two && two->started());
    // Both agents of the folder listed, and the client connected.
    const auto connect = [&](Copy& copy) {
        return test::listedAgentRow(copy.monitor, qint32(one->pid())) && copy.connectFor(two->pid());
    };
    const auto bothWait = [&](Copy& copy) {
        const QHash<ProcessKey, QDateTime> waiting = copy.monitor.events().awaitingInput();
        return waiting.size() == 2;
    };
    test::CodexDriver::Options answering;
    answering.acceptOnCall = true;
    std::optional<test::CodexDriver> driver;
    {
        Copy first(*settings, history(), monitoring, codex());
        ASSERT_TRUE(connect(first));
        driver.emplace(server->socket(), work, QStringLiteral("run it"), answering);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bothWait(first) && first.waitNotices() == 2; }, 30'000))
            << driver->lines().join(QLatin1Char(' ')).toStdString();
        first.monitor.handOverTurns(QDateTime::currentDateTimeUtc());
        first.daemon.stop();
    }

    Copy next(*settings, history(), monitoring, codex());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !next.monitor.events().handoverDue(); }, 10'000));
    ASSERT_TRUE(connect(next));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bothWait(next); }, 20'000));
    EXPECT_EQ(next.waitNotices(), 0);

    driver->acceptOne();
    ASSERT_TRUE(driver->waitForLine(QStringLiteral("done"), 90s)) << driver->lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return next.monitor.events().awaitingInput().isEmpty(); }, 10'000));
    EXPECT_EQ(next.waitNotices(), 0);
    next.daemon.stop();
}

// A Codex session found on one of two agents' terminals stays that agent's
// across a restart: the next copy shows its wait on that agent alone at once,
// without looking at the screens again (these can't be read), and ends it
// there at its answer.
TEST_F(CodexDaemonLiveTest, ASessionsTerminalIsKnownAcrossARestart)
{
    ASSERT_TRUE(serve({QStringLiteral("echo owned-across-the-restart")}));
    const auto one = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("one")), work);
    const auto two = test::CodexOffline::startTerminalStandIn(home->file(QStringLiteral("two")), work);
    ASSERT_TRUE(one && one->started() && two && two->started());
    const auto connect = [&](Copy& copy) {
        return test::listedAgentRow(copy.monitor, qint32(two->pid())) ? copy.connectFor(one->pid()) : std::nullopt;
    };
    test::CodexDriver::Options answering;
    answering.acceptOnCall = true;
    std::optional<test::CodexDriver> driver;
    ProcessKey owner;
    {
        Copy first(*settings, history(), monitoring, codex());
        const std::optional<ProcessKey> listed = connect(first);
        ASSERT_TRUE(listed);
        owner = *listed;
        driver.emplace(server->socket(), work, QStringLiteral("run it"), answering);
        // Shown on both, as whose it is can't be told from here.
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.monitor.events().awaitingInput().size() == 2; }, 30'000))
            << driver->lines().join(QLatin1Char(' ')).toStdString();
        const QList<const WaitRegistry::Wait*> open = first.monitor.events().waits().openWaits(owner);
        ASSERT_FALSE(open.isEmpty());
        ASSERT_FALSE(open.first()->evidence.isEmpty());
        const QString thread = open.first()->evidence.first().thread();
        ASSERT_FALSE(thread.isEmpty());
        // As a look at its terminal would have found.
        first.daemon.takeOverOwners({{thread, owner}});
        first.monitor.handOverTurns(QDateTime::currentDateTimeUtc(), first.daemon.owners());
        first.daemon.stop();
    }

    Copy next(*settings, history(), monitoring, codex());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !next.monitor.events().handoverDue(); }, 10'000));
    ASSERT_TRUE(connect(next));
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.monitor.events().awaitingInput().contains(owner); }, 20'000));
    EXPECT_EQ(next.monitor.events().awaitingInput().size(), 1);

    driver->acceptOne();
    ASSERT_TRUE(driver->waitForLine(QStringLiteral("done"), 90s)) << driver->lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return next.monitor.events().awaitingInput().isEmpty(); }, 10'000));
    next.daemon.stop();
}

// Two Codex terminals in one folder on one app server, as users run them:
// one attached with --remote, and a plain `codex`, which joins that server.
// The approval of a session started in the plain one is told by the
// terminal that draws it: its wait, its ask on the phone and the rest of its
// turn are that agent's alone, and the other agent hears nothing of it.
class CodexDaemonTerminalsTest : public test::CodexTerminalFixture { };

TEST_F(CodexDaemonTerminalsTest, TwoInOneFolderTheApprovalIsTheOneWhoseScreenShowsIt)
{
    ASSERT_TRUE(serve(QStringLiteral("echo shown-on-one")));
    const auto remote = terminal({QStringLiteral("--remote"), QStringLiteral("unix://")});
    const auto plain = terminal({});
    ASSERT_TRUE(remote && plain);
    for (const auto& pane : {*remote, *plain})
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen(pane).contains(QStringLiteral("Ask Codex")); }, 120'000))
            << screen(pane).toStdString();

    test::TempHome home;
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    PortMonitor::Environment monitoring = PortMonitor::Environment::live();
    monitoring.panelWindowOnScreen = [] { return false; };
    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))), monitoring);
    const std::optional<AgentRow> first = test::listedAgentRow(monitor, remote->process.pid);
    const std::optional<AgentRow> second = test::listedAgentRow(monitor, plain->process.pid);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->cwd(), work);
    ASSERT_EQ(second->cwd(), work);

    CodexDaemon::Environment codex = CodexDaemon::Environment::standard();
    codex.socket = server->socket();
    codex.every = std::chrono::milliseconds(200);
    CodexDaemon daemon(codex, [&] { return monitor.agents(); });
    QList<std::pair<qint32, Change>> changes;
    daemon.onChange = [&](const AgentRow& row, Change change, const std::optional<WaitSign>& wait) {
        changes.append({row.pid, change});
        monitor.handleCodex(change, row, wait);
    };
    std::optional<std::pair<ProcessKey, RelayMessage::PendingAsk>> asked;
    daemon.onAskChange = [&](const ProcessKey& member, const std::optional<RelayMessage::PendingAsk>& ask) {
        if (ask)
            asked = {member, *ask};
    };
    daemon.offering = [] { return true; };
    daemon.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.isConnected() && !daemon.isConnecting(); }, 20'000));

    // A prompt in the plain terminal, which asks to run a command.
    ASSERT_TRUE(test::CodexOffline::submitPrompt(tmux, plain->id, QStringLiteral("run it"), [&] {
        return screen(*plain).contains(QStringLiteral("Would you like to run the following command?"));
    })) << screen(*plain).toStdString();
    EXPECT_FALSE(screen(*remote).contains(QStringLiteral("Would you like to run")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.has_value(); }, 30'000)) << "changes: " << changes.size();
    EXPECT_EQ(asked->first, second->member());
    EXPECT_EQ(asked->second.summary, QStringLiteral("echo shown-on-one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.contains({plain->process.pid, Change::waiting}); }, 10'000));
    EXPECT_TRUE(monitor.events().awaitingInput().contains(second->member()));
    EXPECT_FALSE(monitor.events().awaitingInput().contains(first->member()));
    EXPECT_EQ(daemon.owners().size(), 1u);

    const Task<AnswerResult> answering
        = daemon.answer(asked->second.askId, second->member(), RelayMessage::AnswerChoice::allow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answering.isDone(); }, 10'000));
    EXPECT_EQ(answering.result(), AnswerResult::success(second->label()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->log().contains(QStringLiteral("shown-on-one")); }, 30'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.contains({plain->process.pid, Change::stop}); }, 30'000));
    EXPECT_EQ(changes.first(), std::make_pair(plain->process.pid, Change::start));
    for (const auto& [pid, change] : changes)
        EXPECT_EQ(pid, plain->process.pid) << int(change);
    EXPECT_FALSE(monitor.events().awaitingInput().contains(second->member()));

    daemon.stop();
}

} // namespace
} // namespace pomarel
