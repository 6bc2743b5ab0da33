// The monitor's loop, passes, agent update and URL events, run against real
// processes, real lsof and real /proc; only the panel's visibility, the
// loop's sleep and its clock are injected where a test needs to steer them.

#include "Services/PortMonitor.h"

#include "Platform/ToolPaths.h"
#include "Services/AppSettings.h"
#include "Services/ProcessTable.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSettings>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Waits (turning the event loop) until `future` has finished.
bool finished(const QFuture<void>& future, int timeoutMs = 20000)
{
    // A timeout gives false rather than a failure, so callers have to wrap this in an assertion.
    // Blocking on the future instead would stop work queued on this thread from running.
    return eventually([&] { return future.isFinished(); }, timeoutMs);
}

// The parts shared by the tests: settings in a temporary home, an environment that starts out
// live, and one monitor at a time. Functions that a test needs from the first pass on are put into
// `environment` before makeMonitor(), and row() may be called only after it.
class PortMonitorTest : public ::testing::Test {
protected:
    PortMonitorTest()
    {
        defaults = std::make_unique<QSettings>(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        settings = std::make_unique<AppSettings>(defaults.get());
        environment = PortMonitor::Environment::live();
        // The lambda reads the member at each call, so a test can flip windowOnScreen while the
        // monitor exists.
        environment.panelWindowOnScreen = [this] { return windowOnScreen; };
    }

    // Overrides are static, not part of the fixture. Without this, a fake lsof or orca would carry
    // over into the next test of the same process.
    ~PortMonitorTest() override { ToolPaths::clearOverrides(); }

    PortMonitor& makeMonitor()
    {
        // The assignment destroys any former monitor, so a reference from an earlier call must not
        // be used after this one.
        monitor = std::make_unique<PortMonitor>(
            *settings, UsageHistoryStore(home.file(QStringLiteral("history"))), environment);
        return *monitor;
    }

    // An executable script in the temporary home; its process is named after it.
    QString script(const QString& name, const QByteArray& body)
    {
        home.write(name, "#!/bin/sh\n" + body);
        const QString path = home.file(name);
        // The kernel starts the file through its shebang line only if the execute bit is set.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A folder inside a git repository on branch `branch`.
    QString repositoryFolder(const QString& name, const QByteArray& branch)
    {
        // The HEAD file lies in the repository's root, but the caller gets the `src` folder below
        // it, so the monitor has to look upwards to find the branch. For `shop` and
        // `feature/cart`, shop/.git/HEAD names refs/heads/feature/cart and the result is shop/src.
        home.write(name + QStringLiteral("/.git/HEAD"), "ref: refs/heads/" + branch + "\n");
        const QString folder = home.file(name + QStringLiteral("/src"));
        QDir().mkpath(folder);
        return folder;
    }

    // A custom agent that runs two `sleep`s in `folder`.
    std::unique_ptr<test::SpawnedGroup> fakeAgent(const QString& folder, const QHash<QString, QString>& variables = {})
    {
        // The monitor knows this process as an agent only through the custom command list, so the
        // name here and the script's file name must be the same.
        settings->setCustomAgentCommands({fakeAgentName});
        // The `cd` gives the process the folder that its row should report, and a failed one ends
        // the script rather than running it elsewhere. The final `wait` keeps the shell alive as
        // parent of both sleeps; without it they would lose the agent as their ancestor.
        const QString program = script(fakeAgentName, "cd \"$1\" || exit 1\nsleep 300 &\nsleep 300 &\nwait\n");
        auto agent = std::make_unique<test::SpawnedGroup>(QStringList {program, folder}, variables);
        // The fatal ASSERT macros need a function that returns void, so a failed start is only
        // recorded here and the test goes on.
        EXPECT_TRUE(agent->started());
        // Both children are running before a pass looks.
        EXPECT_TRUE(eventually([&] { return ProcessTable::snapshot().descendants(agent->pid()).size() == 2; }));
        return agent;
    }

    // Gives a copy of the agent's row, or nothing if the last update did not list that pid. Tests
    // look it up again after each pass, because an earlier copy does not change.
    std::optional<AgentRow> row(qint32 pid) const
    {
        for (const AgentRow& each : monitor->agents()) {
            if (each.pid == pid)
                return each;
        }
        return std::nullopt;
    }

    // Short enough for a process name (15 characters), unique to this file.
    const QString fakeAgentName = QStringLiteral("fakeagent-core");
    // Members are destroyed in reverse order, and the tests depend on it: the monitor goes before
    // the settings it refers to, those before the QSettings they point to, and the temporary home
    // goes after them all.
    test::TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    PortMonitor::Environment environment;
    bool windowOnScreen = false;
    std::unique_ptr<PortMonitor> monitor;
};

TEST_F(PortMonitorTest, StartsEmptyWithNoLoop)
{
    int scans = 0;
    // A ready future stands for a scan that found no ports, so passes go on without running lsof.
    environment.scanPorts = [&] {
        ++scans;
        return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {}));
    };
    PortMonitor& m = makeMonitor();
    // Turning the event loop gives a pass queued by the constructor the chance to show itself.
    // start() is never called here, so the count must stay at zero.
    QTest::qWait(50);
    EXPECT_EQ(scans, 0);
    EXPECT_TRUE(m.agents().isEmpty());
    EXPECT_TRUE(m.rows().isEmpty());
    EXPECT_FALSE(m.lastUpdated());
    EXPECT_FALSE(m.lastError());
    EXPECT_FALSE(m.isKeepingAwake());
}

TEST_F(PortMonitorTest, ListeningServerAppearsInRowsAndGoesAfterItEnds)
{
    // Port 0 lets the system pick a free port, so the test cannot clash with a server already
    // running. The row is therefore found by pid, not by port.
    test::SpawnedGroup server({QStringLiteral("/usr/bin/python3"), QStringLiteral("-m"), QStringLiteral("http.server"),
        QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(server.started());
    PortMonitor& m = makeMonitor();
    const auto listed = [&] {
        return std::any_of(m.rows().cbegin(), m.rows().cend(), [&](const PortRow& r) { return r.pid == server.pid(); });
    };
    int rowsSignals = 0;
    QObject::connect(&m, &PortMonitor::rowsChanged, [&] { ++rowsSignals; });

    // The server may still be starting: each round is one full pass.
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(finished(m.refresh()));
            return listed();
        },
        15000));
    EXPECT_FALSE(m.lastError());
    ASSERT_TRUE(m.lastUpdated());
    EXPECT_GT(rowsSignals, 0);

    server.kill();
    // One pass has to be enough to drop the row, so there is no retry here as there was for the
    // start.
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_FALSE(listed());
}

TEST_F(PortMonitorTest, RequestsDuringAPassMakeExactlyOneMorePass)
{
    // Each scan stays open until the test completes its promise, which lets requests arrive while
    // a pass is surely under way.
    QList<std::shared_ptr<QPromise<PortScanner::Result>>> scans;
    environment.scanPorts = [&] {
        // A QPromise can be moved but not copied. The shared pointer lets the list keep it for
        // complete() after this function has returned.
        auto promise = std::make_shared<QPromise<PortScanner::Result>>();
        promise->start();
        scans.append(promise);
        return promise->future();
    };
    PortMonitor& m = makeMonitor();
    const auto complete = [&](qsizetype index) {
        scans[index]->addResult(PortScanner::Result(LsofScan {}));
        scans[index]->finish();
    };

    // The first scan starts within the call itself, as the next line checks. Three more requests
    // then merge into one follow-up pass, which makes two scans in all and not four. The first
    // future covers both passes, so it is still unfinished when only scan 0 is complete.
    const QFuture<void> first = m.refresh();
    ASSERT_EQ(scans.size(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(m.refresh().isFinished()); // merged, not awaited
    complete(0);
    ASSERT_TRUE(eventually([&] { return scans.size() == 2; }));
    EXPECT_FALSE(first.isFinished());
    complete(1);
    ASSERT_TRUE(finished(first));
    // Leaves time for a wrongly started third scan to appear; checking at once could miss it.
    QTest::qWait(100);
    EXPECT_EQ(scans.size(), 2);
}

// Steps the loop with an injected clock: each sleep advances it by the sleep's
// length and the next tick follows at once.
TEST_F(PortMonitorTest, LoopCadenceFollowsVisibilityNotificationsAndWork)
{
    // A Claude Code process whose session file says it is busy: an agent at work.
    const QString claude = script(QStringLiteral("claude"), "sleep 300 &\nwait\n");
    test::SpawnedGroup agent({claude});
    ASSERT_TRUE(agent.started());
    // The file name and the pid inside it both have to match the spawned process, so it can be
    // written only after the start.
    home.write(QStringLiteral(".claude/sessions/%1.json").arg(agent.pid()),
        QStringLiteral(R"({"pid":%1,"sessionId":"s-1","status":"busy","kind":"interactive"})")
            .arg(agent.pid())
            .toUtf8());

    struct Case {
        bool visible;
        bool notify;
        std::chrono::milliseconds interval;
        // True if each tick scans the ports; false if ticks between the full passes leave the scan
        // out.
        bool everyTickFull;
    };
    // With the panel hidden, notifications decide between ticks of 3 s and 15 s. A visible panel
    // gives 2 s, even with notifications off.
    const Case cases[] = {
        {false, true, 3s, false},
        {false, false, 15s, true},
        {true, false, 2s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "visible " << c.visible << ", notify " << c.notify);
        std::chrono::nanoseconds clock = 1000s;
        QList<std::chrono::milliseconds> sleeps;
        QList<std::chrono::nanoseconds> fullPasses;
        environment.monotonicNow = [&] { return clock; };
        // Going through a zero timer instead of calling `then` directly keeps the loop from
        // recursing without end and lets the waiting test check its condition. With `context` as
        // the receiver, Qt drops the call once that object is gone.
        environment.sleep = [&](std::chrono::milliseconds delay, QObject* context, std::function<void()> then) {
            sleeps.append(delay);
            clock += delay;
            QTimer::singleShot(0, context, std::move(then));
        };
        // Only full passes scan ports, so the clock value noted here marks each of them.
        environment.scanPorts = [&] {
            fullPasses.append(clock);
            return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {}));
        };
        settings->setNotifyEnabled(c.notify);
        windowOnScreen = c.visible;
        PortMonitor& m = makeMonitor();
        int visibleRefreshes = 0;
        m.onVisibleRefresh = [&] { ++visibleRefreshes; };
        if (c.visible)
            m.setPanelOpen(true);
        m.start();
        // Twelve sleeps cover 36 s, 180 s and 24 s of injected time in the three cases, enough for
        // at least two full passes in each.
        ASSERT_TRUE(eventually([&] { return sleeps.size() >= 12; }, 20000));
        // The injected functions refer to locals of this round, so the monitor must be gone before
        // the round ends. It also stops the loop, which keeps the counts still while they are
        // compared.
        monitor.reset();
        EXPECT_EQ(visibleRefreshes, c.visible ? fullPasses.size() : 0);
        EXPECT_TRUE(std::all_of(sleeps.cbegin(), sleeps.cend(), [&](auto s) { return s == c.interval; }))
            << "first sleep " << sleeps.first().count() << " ms";
        ASSERT_GE(fullPasses.size(), 2);
        // The first tick comes before any sleep and is a full pass, so it carries the clock's
        // starting value.
        EXPECT_EQ(fullPasses.first(), 1000s);
        // In the first case the gaps are multiples of 3 s. After 12 s a full pass is still too
        // early, and 15 s is the first gap that reaches 14.5 s, so the passes can fall at 1000 s,
        // 1015 s and 1030 s.
        for (qsizetype i = 1; i < fullPasses.size(); ++i) {
            if (c.everyTickFull)
                EXPECT_EQ(fullPasses[i] - fullPasses[i - 1], c.interval);
            else
                EXPECT_GE(fullPasses[i] - fullPasses[i - 1], 14500ms);
        }
    }
}

TEST_F(PortMonitorTest, OpeningAndClosingPanelsRestartsTheLoopOnlyAtTheEdges)
{
    int scans = 0;
    environment.scanPorts = [&] {
        ++scans;
        return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {}));
    };
    // This sleep never calls its continuation, so a started loop stops after one tick. A second
    // scan could then come only from a second restart.
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    PortMonitor& m = makeMonitor();
    int opened = 0;
    QObject::connect(&m, &PortMonitor::isPanelOpenChanged, [&] { ++opened; });

    // The count of open panels must not fall below zero. Here it goes 0, 1, 2, 1 and ends open; if
    // the early close counted as -1, the same calls would end at 0 and the panel would seem
    // closed.
    m.setPanelOpen(false); // a close without an open
    EXPECT_FALSE(m.isPanelOpen());
    m.setPanelOpen(true);
    m.setPanelOpen(true);
    m.setPanelOpen(false);
    EXPECT_TRUE(m.isPanelOpen());
    EXPECT_EQ(opened, 1);
    // One restart, one first tick: one full pass.
    ASSERT_TRUE(eventually([&] { return scans == 1; }));
    // Gives a second restart time to show up as another scan.
    QTest::qWait(100);
    EXPECT_EQ(scans, 1);
}

TEST_F(PortMonitorTest, HangingLsofSetsTheErrorKeepsPortRowsAndStillFollowsAgents)
{
    // The sleep outlasts the 3 second limit on lsof. `exec` replaces the shell, so ending that
    // process leaves no sleeping child behind.
    const QString lsof = script(QStringLiteral("lsof"), "exec sleep 5\n");
    ToolPaths::setOverride(Tool::Lsof, {lsof});
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    PortRow kept;
    kept.pid = 4242;
    kept.commandLine = QStringLiteral("node server.js");
    // This row comes from no scan, so finding it afterwards shows that a failed scan leaves the
    // old list alone.
    m.setRows({kept});

    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_EQ(m.lastError(), QStringLiteral("lsof did not respond within 3 seconds"));
    EXPECT_EQ(m.rows(), QList<PortRow> {kept});
    // A pass without a port result does not count as an update, though the agents were still read
    // in it.
    EXPECT_FALSE(m.lastUpdated());
    EXPECT_TRUE(row(agent->pid()));
}

TEST_F(PortMonitorTest, CustomAgentGetsARowWithFolderBranchAndChildren)
{
    const QString folder = repositoryFolder(QStringLiteral("shop"), "feature/cart");
    const auto agent = fakeAgent(folder);
    PortMonitor& m = makeMonitor();

    ASSERT_TRUE(finished(m.refresh()));
    std::optional<AgentRow> found = row(agent->pid());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, AgentKind::custom(fakeAgentName));
    // The row keeps the exact folder, `src`, while the project is named after the repository's
    // root above it.
    EXPECT_EQ(found->cwd, folder);
    EXPECT_EQ(found->gitBranch, QStringLiteral("feature/cart"));
    EXPECT_EQ(found->project, QStringLiteral("shop"));
    EXPECT_EQ(found->childCount, 2);
    EXPECT_GT(found->memoryBytes.value_or(0), 0u);
    // Two sleeping processes and their shell: idle by their CPU, which the
    // first pass cannot measure yet and the second can.
    EXPECT_EQ(found->status, AgentStatus::idle);
    EXPECT_FALSE(found->cpuPercent);
    ASSERT_TRUE(finished(m.refresh()));
    found = row(agent->pid());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->cpuPercent);
    EXPECT_EQ(m.displayedAgents().size(), m.agents().size());
    // A pass tells the list's observers once at most.
    int changes = 0;
    // Connected only now, so that just the third pass is counted. The list is announced as a whole
    // and not once per changed row.
    QObject::connect(&m, &PortMonitor::agentsChanged, [&] { ++changes; });
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_LE(changes, 1);

    agent->kill();
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_FALSE(row(agent->pid()));
}

TEST_F(PortMonitorTest, UrlEventFromAnAgentsChildPutsTheAgentIntoTheWaits)
{
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    const std::optional<AgentRow> found = row(agent->pid());
    ASSERT_TRUE(found);
    // The event is sent in the name of one of the sleeps, which has no row of its own. The monitor
    // has to climb from it to its parent to find the agent. fakeAgent() has already waited for
    // both children, so the list is not empty.
    const qint32 child = ProcessTable::snapshot().descendants(agent->pid()).first();

    m.handleAgentEvent(QUrl(QStringLiteral("pomarel://agent-event?e=input&pid=%1").arg(child)));
    const auto queued = [&] {
        const QList<WaitingAgent>& queue = m.waits().queue;
        return std::any_of(
            queue.cbegin(), queue.cend(), [&](const WaitingAgent& w) { return w.member == found->member(); });
    };
    // The event is not handled within the call, so the queue is polled rather than read at once.
    ASSERT_TRUE(eventually(queued));
    EXPECT_EQ(row(agent->pid())->status, AgentStatus::waiting);
    // The count has to agree with the queue, since both describe the same waits.
    EXPECT_EQ(m.waitingCount(), int(m.waits().queue.size()));
    // Waiting agents are listed first.
    EXPECT_EQ(m.agents().first().status, AgentStatus::waiting);

    // The next pass keeps it waiting: the event centre still holds the wait.
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_TRUE(queued());
}

TEST_F(PortMonitorTest, UrlEventFromAnUnknownAgentRefreshesTheAgentsFirst)
{
    // The wait can be placed only once a row exists, so the order is: event, agents-only pass, row
    // found, status set to waiting.
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    // No pass has run: the agent is found by the refresh the event causes.
    m.handleAgentEvent(QUrl(QStringLiteral("pomarel://agent-event?e=input&pid=%1").arg(agent->pid())));
    ASSERT_TRUE(eventually([&] { return row(agent->pid()) && row(agent->pid())->status == AgentStatus::waiting; }));
    // Holding the event back for the refresh must not deliver it twice.
    EXPECT_EQ(m.waits().queue.size(), 1);
    EXPECT_FALSE(m.lastUpdated()); // an agents-only pass
}

TEST_F(PortMonitorTest, EventsFromProcessesNoAgentOwnsRefreshTheAgentsAtMostEveryTwoSeconds)
{
    std::chrono::nanoseconds clock = 1000s;
    environment.monotonicNow = [&] { return clock; };
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {})); };
    // A plain sleep is no agent, so its events find no owner however often the agents are read
    // again.
    test::SpawnedGroup sender({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    // The sender descends from the test process. If an agent started the tests, that agent is
    // among the ancestors and would own the event, so the case cannot be tested there.
    const QList<ProcessKey> chain = PortMonitor::ancestry(sender.pid());
    ASSERT_FALSE(chain.isEmpty());
    for (const AgentRow& row : m.agents()) {
        if (chain.contains(row.member()))
            GTEST_SKIP() << "the tests run inside an agent's process tree, so every sender has an owner";
    }
    int passes = 0;
    // The signal comes when a pass begins and again when it ends, so each pass adds two.
    QObject::connect(&m, &PortMonitor::isRefreshingChanged, [&] { ++passes; });
    int delivered = 0;
    QObject::connect(&m.events(), &AgentEventCenter::lastHookEventChanged, [&] { ++delivered; });
    const auto send = [&](const char* kind) {
        m.handleAgentEvent(
            QUrl(QStringLiteral("pomarel://agent-event?e=%1&pid=%2").arg(QLatin1String(kind)).arg(sender.pid())));
        // The count is read after the call, so the event must arrive later, from the event loop;
        // it is then seen as exactly one more.
        const int before = delivered;
        return eventually([&] { return delivered == before + 1; });
    };

    ASSERT_TRUE(send("start")); // refreshes first
    EXPECT_EQ(passes, 2); // on and off: one agents-only pass
    // The clock runs 1000 s, 1001 s, 1003 s. The first event refreshes, the second comes 1 s later
    // and does not, and the third is 3 s after that refresh and does. The full pass at 1000 s does
    // not use up the limit, or the first event would have found it spent.
    clock += 1s;
    ASSERT_TRUE(send("stop")); // within 2 s: goes on without an agent
    EXPECT_EQ(passes, 2);
    clock += 2s;
    ASSERT_TRUE(send("start"));
    EXPECT_EQ(passes, 4);
    EXPECT_TRUE(m.waits().queue.isEmpty());
}

TEST_F(PortMonitorTest, TaskTitlesAreFetchedOnlyWhileSomeoneLooksAndAtMostEvery10Seconds)
{
    const QString handle = QStringLiteral("term_12345678-abcd-4ef0-8123-0123456789ab");
    const QString runs = home.file(QStringLiteral("orca-runs"));
    // The fake tool notes each run before it checks its arguments, so a call with wrong ones is
    // counted too but yields no titles.
    const QString orca = script(QStringLiteral("orca"),
        "echo run >> \"" + runs.toUtf8()
            + "\"\n"
              "[ \"$*\" = 'terminal list --json' ] || exit 2\n"
              "printf '{\"result\":{\"terminals\":[{\"handle\":\""
            + handle.toUtf8() + "\",\"title\":\"Fix the cart\"}]}}'\n");
    ToolPaths::setOverride(Tool::Orca, {orca});
    const auto runCount = [&] {
        QFile file(runs);
        // Before the first run the file does not exist, which counts as zero.
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    std::chrono::nanoseconds clock = 1000s;
    environment.monotonicNow = [&] { return clock; };
    // The two variables tell the monitor which terminal the agent sits in. The handle is the same
    // one the script prints, and that is what joins the title to this row.
    const auto agent = fakeAgent(home.path(),
        {{QStringLiteral("TERM_PROGRAM"), QStringLiteral("Orca")}, {QStringLiteral("ORCA_TERMINAL_HANDLE"), handle}});
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {})); };
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(agent->pid()));
    // Checked first, so that a missing title below cannot be due to an unrecognised terminal.
    ASSERT_TRUE(row(agent->pid())->terminal && row(agent->pid())->terminal->is<TerminalLocator::Orca>());

    // Hidden panel: nobody looks.
    clock += 11s;
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_EQ(runCount(), 0);
    EXPECT_FALSE(row(agent->pid())->taskTitle);

    // The phone looks: fetched once within 10 s, titles copied both times.
    ASSERT_TRUE(finished(m.refreshTaskTitlesForPhone()));
    EXPECT_EQ(runCount(), 1);
    EXPECT_EQ(row(agent->pid())->taskTitle, QStringLiteral("Fix the cart"));
    clock += 4s;
    ASSERT_TRUE(finished(m.refreshTaskTitlesForPhone()));
    EXPECT_EQ(runCount(), 1);
    EXPECT_EQ(row(agent->pid())->taskTitle, QStringLiteral("Fix the cart"));

    // The panel is on screen: a full pass fetches again after 10 s.
    windowOnScreen = true;
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    m.setPanelOpen(true);
    // The last fetch was at 1011 s. The clock stood at 1015 s and now reaches 1022 s, 11 s after
    // the fetch and so past the limit of 10 s.
    clock += 7s;
    ASSERT_TRUE(eventually([&] { return runCount() == 2; }));
    EXPECT_EQ(row(agent->pid())->taskTitle, QStringLiteral("Fix the cart"));

    // A tool that others may change is never run.
    ASSERT_TRUE(QFile::setPermissions(
        orca, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup | QFile::ReadGroup));
    // At 1033 s a fetch is due again, so only the group's write permission on the script can
    // explain the unchanged count.
    clock += 11s;
    ASSERT_TRUE(finished(m.refreshTaskTitlesForPhone()));
    EXPECT_EQ(runCount(), 2);
}

TEST_F(PortMonitorTest, ContainersAreListedOnlyWhileADockerHostListensAndWhenDue)
{
    std::chrono::nanoseconds clock = 1000s;
    environment.monotonicNow = [&] { return clock; };
    bool hostListens = true;
    environment.scanPorts = [&] {
        LsofScan scan;
        // The listening process is called docker-proxy, which marks it as a Docker host. It
        // carries the test's own pid, so the row belongs to a process that is really running.
        if (hostListens)
            scan.listening.append({qint32(QCoreApplication::applicationPid()), QStringLiteral("docker-proxy"),
                std::nullopt, QStringLiteral("127.0.0.1"), 8080});
        return QtFuture::makeReadyFuture(PortScanner::Result(scan));
    };
    int listings = 0;
    std::optional<QList<Container>> listed = QList<Container> {{QStringLiteral("c0ffee"), QStringLiteral("db"),
        QStringLiteral("postgres:16"), QStringLiteral("Up 2 hours"), std::nullopt, {{5432, 5432}}}};
    // An empty optional means that the listing failed, which is different from a list without
    // containers.
    environment.listContainers = [&] {
        ++listings;
        return listed;
    };
    PortMonitor& m = makeMonitor();
    // The clock runs 1000, 1030, 1061, 1064, 1067 and 1127 s. Listings happen at 1000, 1061 and
    // 1067 s. The failed one at 1061 s also restarts the wait, so 1064 s is too soon and 1067 s is
    // due.
    const auto passAfter = [&](std::chrono::seconds elapsed) {
        clock += elapsed;
        EXPECT_TRUE(finished(m.refresh()));
    };

    passAfter(0s);
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(m.containers(), *listed);
    passAfter(30s); // hidden: every 60 s
    EXPECT_EQ(listings, 1);
    listed.reset(); // a failed listing keeps the last list
    passAfter(31s);
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(m.containers().size(), 1);

    windowOnScreen = true;
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    m.setPanelOpen(true);
    ASSERT_TRUE(eventually([&] { return listings == 2; })); // the loop's first pass: too soon
    passAfter(3s);
    EXPECT_EQ(listings, 2);
    passAfter(3s); // visible: every 5 s
    EXPECT_EQ(listings, 3);

    hostListens = false;
    // After 60 s a listing would be due, but no host listens, so none is made. Unlike a failed
    // listing, this empties the list.
    passAfter(60s);
    EXPECT_EQ(listings, 3);
    EXPECT_TRUE(m.containers().isEmpty());
}

} // namespace
} // namespace pomarel
