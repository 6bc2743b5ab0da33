// The monitor's loop, passes, agent update and URL events, run against real
// processes, real lsof and real /proc; only the panel's visibility, the
// loop's sleep and its clock are injected where a test needs to steer them.

#include "Services/Monitor/PortMonitor.h"

#include "Model/AgentListPlan.h"
#include "Model/DayKey.h"
#include "Model/PortListPlan.h"
#include "Platform/BackgroundTask.h"
#include "Platform/ProcFs.h"
#include "Platform/ProcessHandle.h"
#include "Platform/ToolPaths.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Processes/ProcessTable.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPromise>
#include <QSettings>
#include <QTcpSocket>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Whether this computer runs a Docker engine (whose process counts as a host).
bool dockerEngineRuns()
{
    const QSet<QString>& engines = DockerScanner::engineProcessNames();
    const QList<ProcessEntry> running = ProcessTable::snapshot().entries.values();
    return std::any_of(running.cbegin(), running.cend(), [&](const ProcessEntry& e) { return engines.contains(e.name); });
}

// Waits (turning the event loop) until `future` has finished.
bool finished(const QFuture<void>& future, int timeoutMs = 20000)
{
    return eventually([&] { return future.isFinished(); }, timeoutMs);
}

// Grants every hold at once and counts holds taken and ended.
class CountingInhibitor : public IdleSleepInhibitor {
public:
    CountingInhibitor(int& taken, int& ended)
        : m_taken(taken)
        , m_ended(ended)
    { }
    void acquire(const QString&, Done done) override { done(std::uint32_t(++m_taken)); }
    void release(std::uint32_t) override { ++m_ended; }

private:
    int& m_taken;
    int& m_ended;
};

class PortMonitorTest : public ::testing::Test {
protected:
    PortMonitorTest()
    {
        defaults = std::make_unique<QSettings>(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        settings = std::make_unique<AppSettings>(defaults.get());
        environment = PortMonitor::Environment::live();
        environment.panelWindowOnScreen = [this] { return windowOnScreen; };
        // Agents at work take no hold on this computer's power management.
        environment.idleSleepInhibitor = [this] { return std::make_unique<CountingInhibitor>(holdsTaken, holdsEnded); };
    }

    ~PortMonitorTest() override { ToolPaths::clearOverrides(); }

    PortMonitor& makeMonitor()
    {
        monitor = std::make_unique<PortMonitor>(
            *settings, UsageHistoryStore(home.file(QStringLiteral("history"))), environment);
        return *monitor;
    }

    // An executable script in the temporary home; its process is named after it.
    QString script(const QString& name, const QByteArray& body)
    {
        home.write(name, "#!/bin/sh\n" + body);
        const QString path = home.file(name);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A folder inside a git repository on branch `branch`.
    QString repositoryFolder(const QString& name, const QByteArray& branch)
    {
        home.write(name + QStringLiteral("/.git/HEAD"), "ref: refs/heads/" + branch + "\n");
        const QString folder = home.file(name + QStringLiteral("/src"));
        QDir().mkpath(folder);
        return folder;
    }

    // A custom agent that runs two `sleep`s in `folder`.
    std::unique_ptr<test::SpawnedGroup> fakeAgent(const QString& folder, const QHash<QString, QString>& variables = {})
    {
        settings->setCustomAgentCommands({fakeAgentName});
        const QString program = script(fakeAgentName, "cd \"$1\" || exit 1\nsleep 300 &\nsleep 300 &\nwait\n");
        auto agent = std::make_unique<test::SpawnedGroup>(QStringList {program, folder}, variables);
        EXPECT_TRUE(agent->started());
        // Both children are running before a pass looks.
        EXPECT_TRUE(eventually([&] { return ProcessTable::snapshot().descendants(agent->pid()).size() == 2; }));
        return agent;
    }

    // A Claude Code process whose session file says it is busy: an agent at work.
    std::unique_ptr<test::SpawnedGroup> busyClaude()
    {
        const QString claude = script(QStringLiteral("claude"), "sleep 300 &\nwait\n");
        auto agent = std::make_unique<test::SpawnedGroup>(QStringList {claude});
        EXPECT_TRUE(agent->started());
        home.write(QStringLiteral(".claude/sessions/%1.json").arg(agent->pid()),
            QStringLiteral(R"({"pid":%1,"sessionId":"s-1","status":"busy","kind":"interactive"})")
                .arg(agent->pid())
                .toUtf8());
        return agent;
    }

    // A Claude Code process whose session file the test writes.
    std::unique_ptr<test::SpawnedGroup> fakeClaude()
    {
        const QString claude = script(QStringLiteral("claude"), "sleep 300 &\nwait\n");
        auto agent = std::make_unique<test::SpawnedGroup>(QStringList {claude});
        EXPECT_TRUE(agent->started());
        return agent;
    }

    // Claude Code's session file for `pid`: `status` since `at` (a minute
    // after the session started), waiting for `waitingFor` when given.
    void writeSession(qint32 pid, const char* status, const QDateTime& at, const char* waitingFor = nullptr)
    {
        QString text = QStringLiteral(R"({"pid":%1,"sessionId":"s-1","kind":"interactive","entrypoint":"cli",)"
                                      R"("startedAt":%2,"status":"%3","statusUpdatedAt":%4)")
                           .arg(pid)
                           .arg(at.addSecs(-60).toMSecsSinceEpoch())
                           .arg(QLatin1String(status))
                           .arg(at.toMSecsSinceEpoch());
        if (waitingFor)
            text += QStringLiteral(R"(,"waitingFor":"%1")").arg(QLatin1String(waitingFor));
        home.write(QStringLiteral(".claude/sessions/%1.json").arg(pid), (text + QLatin1Char('}')).toUtf8());
    }

    // Sends an agent-event URL of `kind` for `pid` and waits until the event
    // centre has it.
    void sendEvent(const char* kind, qint32 pid)
    {
        int delivered = 0;
        const QMetaObject::Connection counting = QObject::connect(
            &monitor->events(), &AgentEventCenter::lastHookEventChanged, [&delivered] { ++delivered; });
        monitor->handleAgentEvent(
            QUrl(QStringLiteral("pomarel://agent-event?e=%1&pid=%2").arg(QLatin1String(kind)).arg(pid)));
        EXPECT_TRUE(eventually([&] { return delivered > 0; })) << kind;
        QObject::disconnect(counting);
    }

    // The waits' entry of `member`, if it waits.
    std::optional<WaitingAgent> queued(const AgentController::Member& member) const
    {
        for (const WaitingAgent& each : monitor->waits().queue) {
            if (each.member == member)
                return each;
        }
        return std::nullopt;
    }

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
    test::TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    PortMonitor::Environment environment;
    bool windowOnScreen = false;
    int holdsTaken = 0;
    int holdsEnded = 0;
    std::unique_ptr<PortMonitor> monitor;
};

TEST_F(PortMonitorTest, StartsEmptyWithNoLoop)
{
    int scans = 0;
    environment.scanPorts = [&] {
        ++scans;
        return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {}));
    };
    PortMonitor& m = makeMonitor();
    QTest::qWait(50);
    EXPECT_EQ(scans, 0);
    EXPECT_TRUE(m.agents().isEmpty());
    EXPECT_TRUE(m.rows().isEmpty());
    EXPECT_FALSE(m.lastUpdated());
    EXPECT_FALSE(m.lastError());
    EXPECT_FALSE(m.isKeepingAwake());
}

TEST_F(PortMonitorTest, ListeningServerAppearsInRowsIsFlaggedWhenItsFolderGoesAndGoesAfterItEnds)
{
    const QString folder = home.file(QStringLiteral("site"));
    ASSERT_TRUE(QDir().mkpath(folder));
    test::SpawnedGroup server({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("cd \"$1\" && exec /usr/bin/python3 -m http.server 0 --bind 127.0.0.1"), QStringLiteral("sh"),
        folder});
    ASSERT_TRUE(server.started());
    PortMonitor& m = makeMonitor();
    const auto serverRow = [&]() -> std::optional<PortRow> {
        for (const PortRow& r : m.rows()) {
            if (r.pid == server.pid())
                return r;
        }
        return std::nullopt;
    };
    const auto listed = [&] { return serverRow().has_value(); };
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
    EXPECT_EQ(serverRow()->cwd, folder);
    EXPECT_FALSE(serverRow()->flags.contains(RowFlag::folderDeleted));

    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(listed());
    EXPECT_TRUE(serverRow()->flags.contains(RowFlag::folderDeleted));

    server.kill();
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_FALSE(listed());
}

TEST_F(PortMonitorTest, RequestsDuringAPassMakeExactlyOneMorePass)
{
    QList<std::shared_ptr<QPromise<PortScanner::Result>>> scans;
    environment.scanPorts = [&] {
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

    const QFuture<void> first = m.refresh();
    ASSERT_EQ(scans.size(), 1);
    // Merged into one more pass, and answered by that pass: the running one
    // began before they were asked.
    QList<QFuture<void>> merged;
    for (int i = 0; i < 3; ++i)
        merged.append(m.refresh());
    complete(0);
    ASSERT_TRUE(eventually([&] { return scans.size() == 2; }));
    EXPECT_FALSE(first.isFinished());
    for (const QFuture<void>& each : merged)
        EXPECT_FALSE(each.isFinished());
    complete(1);
    ASSERT_TRUE(finished(first));
    for (const QFuture<void>& each : merged)
        EXPECT_TRUE(finished(each));
    QTest::qWait(100);
    EXPECT_EQ(scans.size(), 2);
}

TEST_F(PortMonitorTest, KeepsTheComputerAwakeOnlyWhileAnAgentWorksAndTheSettingIsOn)
{
    const auto agent = busyClaude();
    PortMonitor& m = makeMonitor();
    int changes = 0;
    QObject::connect(&m, &PortMonitor::isKeepingAwakeChanged, [&] { ++changes; });

    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(agent->pid()));
    ASSERT_EQ(row(agent->pid())->status, AgentStatus::working);
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_TRUE(m.isKeepingAwake());
    EXPECT_EQ(holdsTaken, 1);
    EXPECT_EQ(changes, 1);

    settings->setKeepAwake(false);
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_FALSE(m.isKeepingAwake());
    EXPECT_EQ(holdsEnded, 1);

    settings->setKeepAwake(true);
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_EQ(holdsTaken, 2);
    const qint32 pid = agent->pid();
    agent->kill();
    // A loaded machine may still list the killed process for a moment.
    QElapsedTimer gone;
    gone.start();
    do
        ASSERT_TRUE(finished(m.refresh()));
    while (row(pid) && gone.elapsed() < 5000);
    EXPECT_FALSE(row(pid));
    // Agents of other programs on this computer (tests running beside this
    // one) count as well: the hold follows whether any agent still works.
    const bool othersWork = std::any_of(m.agents().cbegin(), m.agents().cend(),
        [](const AgentRow& each) { return each.status == AgentStatus::working; });
    EXPECT_EQ(m.isKeepingAwake(), othersWork);
    if (!othersWork) {
        EXPECT_EQ(holdsEnded, 2);
        EXPECT_EQ(changes, 4);
    }
}

// The monitor may go while its background work runs (at quit): what comes
// back later finds nothing to write into and is dropped.
TEST_F(PortMonitorTest, AMonitorDestroyedWhileItsWorkRunsDropsWhatComesBack)
{
    auto scan = std::make_shared<QPromise<PortScanner::Result>>();
    scan->start();
    environment.scanPorts = [scan] { return scan->future(); };
    const QFuture<void> waiting = makeMonitor().refresh();
    monitor.reset();
    scan->addResult(PortScanner::Result(LsofScan {}));
    scan->finish();

    // A pass whose process snapshot is still being taken, and a URL event
    // whose sender is still being looked up.
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {})); };
    const QFuture<void> collecting = makeMonitor().refresh();
    QTest::qWait(1); // the listing's answer arrives; the collection starts
    monitor->handleAgentEvent(
        QUrl(QStringLiteral("pomarel://agent-event?e=start&pid=%1").arg(QCoreApplication::applicationPid())));
    monitor.reset();
    QTest::qWait(500);
    EXPECT_TRUE(waiting.isCanceled());
    EXPECT_TRUE(collecting.isCanceled());
}

TEST_F(PortMonitorTest, AFullRefreshAskedForDuringAnAgentsOnlyPassRunsRightAfterIt)
{
    int scans = 0;
    environment.scanPorts = [&] {
        ++scans;
        return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {}));
    };
    test::SpawnedGroup sender({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ASSERT_TRUE(sender.started());
    PortMonitor& m = makeMonitor();
    // The event's sender is owned by no listed agent (none is listed yet), so
    // the agents are refreshed first: an agents-only pass.
    std::optional<QFuture<void>> asked;
    QObject::connect(&m, &PortMonitor::isRefreshingChanged, [&] {
        if (!asked)
            asked = m.refresh();
    });
    m.handleAgentEvent(QUrl(QStringLiteral("pomarel://agent-event?e=start&pid=%1").arg(sender.pid())));
    ASSERT_TRUE(eventually([&] { return asked.has_value(); }));
    EXPECT_EQ(scans, 0);
    EXPECT_FALSE(asked->isFinished()); // answered by the full pass that follows
    ASSERT_TRUE(finished(*asked));
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(m.lastUpdated());
    QTest::qWait(100);
    EXPECT_EQ(scans, 1);
}

// Steps the loop with an injected clock: each sleep advances it by the sleep's
// length and the next tick follows at once.
TEST_F(PortMonitorTest, LoopCadenceFollowsVisibilityNotificationsAndWork)
{
    const auto agent = busyClaude();

    struct Case {
        bool visible;
        bool notify;
        std::chrono::milliseconds interval;
        bool everyTickFull;
    };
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
        environment.sleep = [&](std::chrono::milliseconds delay, QObject* context, std::function<void()> then) {
            sleeps.append(delay);
            clock += delay;
            QTimer::singleShot(0, context, std::move(then));
        };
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
        ASSERT_TRUE(eventually([&] { return sleeps.size() >= 12; }, 20000));
        monitor.reset();
        EXPECT_EQ(visibleRefreshes, c.visible ? fullPasses.size() : 0);
        EXPECT_TRUE(std::all_of(sleeps.cbegin(), sleeps.cend(), [&](auto s) { return s == c.interval; }))
            << "first sleep " << sleeps.first().count() << " ms";
        ASSERT_GE(fullPasses.size(), 2);
        EXPECT_EQ(fullPasses.first(), 1000s);
        for (qsizetype i = 1; i < fullPasses.size(); ++i) {
            if (c.everyTickFull)
                EXPECT_EQ(fullPasses[i] - fullPasses[i - 1], c.interval);
            else
                EXPECT_GE(fullPasses[i] - fullPasses[i - 1], 14500ms);
        }
    }
}

// While the panel is hidden, the passes between full ones read only the
// agents already known: a child that ends or an agent that ends is seen at
// once, a new agent at the next full pass.
TEST_F(PortMonitorTest, HiddenPassesBetweenFullOnesFollowTheKnownAgents)
{
    const auto busy = busyClaude(); // an agent at work: ticks 3 s apart
    const auto agent = fakeAgent(home.path());
    std::chrono::nanoseconds clock = 1000s;
    int fullPasses = 0;
    std::function<void()> wake;
    environment.monotonicNow = [&] { return clock; };
    environment.sleep = [&](std::chrono::milliseconds delay, QObject*, std::function<void()> then) {
        clock += delay;
        wake = std::move(then);
    };
    environment.scanPorts = [&] {
        ++fullPasses;
        return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {}));
    };
    settings->setNotifyEnabled(true);
    PortMonitor& m = makeMonitor();
    m.start();
    ASSERT_TRUE(eventually([&] { return bool(wake); }));
    const auto tick = [&] {
        std::exchange(wake, {})();
        return eventually([&] { return bool(wake); });
    };
    ASSERT_EQ(fullPasses, 1);
    ASSERT_TRUE(row(agent->pid()));
    EXPECT_EQ(row(agent->pid())->childCount, 2);

    const QList<qint32> children = ProcessTable::snapshot().descendants(agent->pid());
    ASSERT_EQ(children.size(), 2);
    ASSERT_EQ(::kill(children.first(), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return ProcessTable::snapshot().descendants(agent->pid()).size() == 1; }));
    const auto newcomer = fakeAgent(home.path());
    ASSERT_TRUE(tick());
    EXPECT_EQ(fullPasses, 1);
    ASSERT_TRUE(row(agent->pid()));
    EXPECT_EQ(row(agent->pid())->childCount, 1);
    EXPECT_TRUE(row(busy->pid()));
    EXPECT_FALSE(row(newcomer->pid()));

    agent->kill();
    ASSERT_TRUE(tick());
    EXPECT_EQ(fullPasses, 1);
    EXPECT_FALSE(row(agent->pid()));
    EXPECT_TRUE(row(busy->pid()));

    while (fullPasses == 1)
        ASSERT_TRUE(tick());
    EXPECT_TRUE(row(newcomer->pid()));
    EXPECT_TRUE(row(busy->pid()));
    monitor.reset();
}

// The loop's sleep counts time asleep: its end is a deadline on the clock
// that keeps counting while the computer is suspended, checked when its timer
// fires and again at wake-up. A timer that fires early by that clock sleeps
// on; a wake-up past the deadline ticks at once, though the timer (stopped
// while the computer slept) has not fired.
TEST_F(PortMonitorTest, TheLoopsSleepCountsTimeAsleepAndEndsAtWakeUp)
{
    std::chrono::nanoseconds clock = 1000s;
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> sleeping;
    int passes = 0;
    environment.monotonicNow = [&] { return clock; };
    environment.sleep = [&](std::chrono::milliseconds delay, QObject*, std::function<void()> then) {
        sleeping.append({delay, std::move(then)});
    };
    environment.scanPorts = [&] {
        ++passes;
        return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {}));
    };
    settings->setNotifyEnabled(false);
    PortMonitor& m = makeMonitor();
    m.start();
    ASSERT_TRUE(eventually([&] { return sleeping.size() == 1; }, 20000));
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(sleeping.last().first, 15s);

    // The timer ends 10 s in by the clock: the loop sleeps the 5 s left.
    clock += 10s;
    sleeping.last().second();
    ASSERT_EQ(sleeping.size(), 2);
    EXPECT_EQ(sleeping.last().first, 5s);
    EXPECT_EQ(passes, 1);

    // A wake-up before the deadline changes nothing.
    clock += 2s;
    m.computerWoke();
    EXPECT_EQ(passes, 1);

    // Suspended for an hour: the wake-up ends the sleep and the next pass runs.
    clock += 3600s;
    m.computerWoke();
    ASSERT_TRUE(eventually([&] { return sleeping.size() == 3; }, 20000));
    EXPECT_EQ(passes, 2);
    // The timer of the sleep that the wake-up ended ends nothing later.
    sleeping[1].second();
    EXPECT_EQ(sleeping.size(), 3);
    EXPECT_EQ(passes, 2);
}

TEST_F(PortMonitorTest, OpeningAndClosingPanelsRestartsTheLoopOnlyAtTheEdges)
{
    int scans = 0;
    environment.scanPorts = [&] {
        ++scans;
        return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {}));
    };
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    PortMonitor& m = makeMonitor();
    int opened = 0;
    QObject::connect(&m, &PortMonitor::isPanelOpenChanged, [&] { ++opened; });

    m.setPanelOpen(false); // a close without an open
    EXPECT_FALSE(m.isPanelOpen());
    m.setPanelOpen(true);
    m.setPanelOpen(true);
    m.setPanelOpen(false);
    EXPECT_TRUE(m.isPanelOpen());
    EXPECT_EQ(opened, 1);
    // One restart, one first tick: one full pass.
    ASSERT_TRUE(eventually([&] { return scans == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(scans, 1);
}

TEST_F(PortMonitorTest, HangingLsofSetsTheErrorKeepsPortRowsAndStillFollowsAgents)
{
    const QString lsof = script(QStringLiteral("lsof"), "exec sleep 5\n");
    ToolPaths::setOverride(Tool::Lsof, {lsof});
    // The scan as it runs where the kernel does not list sockets: through lsof.
    environment.scanPorts = [] { return runInBackground(PortScanner::runLsof); };
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    PortRow kept;
    kept.pid = 4242;
    kept.commandLine = QStringLiteral("node server.js");
    m.setRows({kept});

    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_EQ(m.lastError(), QStringLiteral("lsof did not respond within 3 seconds"));
    EXPECT_EQ(m.rows(), QList<PortRow> {kept});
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
    EXPECT_EQ(found->cwd(), folder);
    EXPECT_EQ(found->gitBranch(), QStringLiteral("feature/cart"));
    EXPECT_EQ(found->project(), QStringLiteral("shop"));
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
    QObject::connect(&m, &PortMonitor::agentsChanged, [&] { ++changes; });
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_LE(changes, 1);

    agent->kill();
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_FALSE(row(agent->pid()));
}

// Each pass pauses a paused agent's children again (new ones included); the
// record that lets the next run thaw them is written only when it changes.
TEST_F(PortMonitorTest, PausedAgentsRecordIsWrittenOnlyWhenItChanges)
{
    // The weekly summary notes the week it handled in the same settings file.
    settings->setWeeklyReportEnabled(false);
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(agent->pid()));
    const QString file = home.file(QStringLiteral("defaults.ini"));
    const auto modified = [&] {
        struct stat info { };
        return ::stat(QFile::encodeName(file).constData(), &info) == 0
            ? qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec
            : qint64(0);
    };

    ASSERT_TRUE(finished(m.pause(*row(agent->pid()))));
    ASSERT_EQ(row(agent->pid())->status, AgentStatus::paused);
    const qint64 written = modified();
    ASSERT_NE(written, 0);
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("pausedMembers")));
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_EQ(row(agent->pid())->status, AgentStatus::paused);
    EXPECT_EQ(modified(), written);

    ASSERT_TRUE(finished(m.resume(*row(agent->pid()))));
    EXPECT_NE(row(agent->pid())->status, AgentStatus::paused);
    EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("pausedMembers")));
}

TEST_F(PortMonitorTest, UrlEventFromAnAgentsChildPutsTheAgentIntoTheWaits)
{
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    const std::optional<AgentRow> found = row(agent->pid());
    ASSERT_TRUE(found);
    const qint32 child = ProcessTable::snapshot().descendants(agent->pid()).first();

    m.handleAgentEvent(QUrl(QStringLiteral("pomarel://agent-event?e=input&pid=%1").arg(child)));
    const auto queued = [&] {
        const QList<WaitingAgent>& queue = m.waits().queue;
        return std::any_of(
            queue.cbegin(), queue.cend(), [&](const WaitingAgent& w) { return w.member == found->member(); });
    };
    ASSERT_TRUE(eventually(queued));
    EXPECT_EQ(row(agent->pid())->status, AgentStatus::waiting);
    EXPECT_EQ(m.waitingCount(), int(m.waits().queue.size()));
    // Waiting agents are listed first.
    EXPECT_EQ(m.agents().first().status, AgentStatus::waiting);

    // The next pass keeps it waiting: the event centre still holds the wait.
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_TRUE(queued());
}

TEST_F(PortMonitorTest, UrlEventFromAnUnknownAgentRefreshesTheAgentsFirst)
{
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    // No pass has run: the agent is found by the refresh the event causes.
    m.handleAgentEvent(QUrl(QStringLiteral("pomarel://agent-event?e=input&pid=%1").arg(agent->pid())));
    ASSERT_TRUE(eventually([&] { return row(agent->pid()) && row(agent->pid())->status == AgentStatus::waiting; }));
    EXPECT_EQ(m.waits().queue.size(), 1);
    EXPECT_FALSE(m.lastUpdated()); // an agents-only pass
}

// A shell that sat in its terminal through passes and then ran `exec` into
// an agent: the agent's first event counts for it at once, although the
// passes between whole reads of the table do not read that shell again.
TEST_F(PortMonitorTest, AnEventFromAShellThatBecameAnAgentCountsForThatAgentAtOnce)
{
    settings->setCustomAgentCommands({fakeAgentName});
    const QString program = script(fakeAgentName, "sleep 300 &\nwait\n");
    const QString go = home.file(QStringLiteral("go"));
    test::SpawnedGroup shell({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("while [ ! -e \"$1\" ]; do sleep 0.05; done; exec \"$2\""), QStringLiteral("sh"), go, program});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(eventually([&] {
        const std::optional<ProcFs::Stat> stat = ProcFs::readStat(shell.pid());
        return stat && stat->comm == "sh";
    }));
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_FALSE(row(shell.pid()));

    home.write(QStringLiteral("go"), {});
    ASSERT_TRUE(eventually([&] {
        const std::optional<ProcFs::Stat> stat = ProcFs::readStat(shell.pid());
        return stat && stat->comm == fakeAgentName.toUtf8();
    }));
    sendEvent("start", shell.pid());
    ASSERT_TRUE(row(shell.pid()));
    EXPECT_EQ(row(shell.pid())->kind, AgentKind::custom(fakeAgentName));
    ASSERT_TRUE(m.events().lastHookEvent());
    EXPECT_FALSE(m.events().lastHookEvent()->contains(QStringLiteral("matches no agent")))
        << m.events().lastHookEvent()->toStdString();
}

// Two agents not listed yet whose events come at the same moment (a pass
// has not run since they started): the refresh the first one causes finds
// both, and each event counts for its own agent.
TEST_F(PortMonitorTest, EventsOfTwoNewAgentsAtTheSameMomentBothCount)
{
    // In folders of their own, so that their events read differently.
    QStringList folders;
    for (const char* name : {"one", "two"}) {
        folders.append(home.file(QLatin1String(name)));
        ASSERT_TRUE(QDir().mkpath(folders.constLast()));
    }
    const auto first = fakeAgent(folders[0]);
    const auto second = fakeAgent(folders[1]);
    PortMonitor& m = makeMonitor();
    int delivered = 0;
    QObject::connect(&m.events(), &AgentEventCenter::lastHookEventChanged, [&delivered] { ++delivered; });
    for (const auto* agent : {first.get(), second.get()})
        m.handleAgentEvent(QUrl(QStringLiteral("pomarel://agent-event?e=input&pid=%1").arg(agent->pid())));
    ASSERT_TRUE(eventually([&] { return delivered >= 2; }));
    ASSERT_TRUE(row(first->pid()) && row(second->pid()));
    EXPECT_TRUE(queued(row(first->pid())->member()));
    EXPECT_TRUE(queued(row(second->pid())->member()));
}

// Rows and waits reach their observers together: an agent that waits only
// because of an event is shown waiting to every observer, and in the Agents
// list built from what they read, through passes that change no row.
TEST_F(PortMonitorTest, ObserversSeeAnEventWaitOnTheRowsThroughPassesThatChangeNoRow)
{
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(finished(m.refresh())); // the CPU is measured from now on
    ASSERT_TRUE(row(agent->pid()));
    const AgentController::Member member = row(agent->pid())->member();
    sendEvent("input", agent->pid());
    ASSERT_TRUE(queued(member));

    QStringList outOfStep;
    int told = 0;
    const auto look = [&](const QString& when) {
        ++told;
        const AgentListPlan plan(m.displayedAgents(), m.waits().starts(), std::nullopt, QString(), {});
        const std::optional<AgentRow> shown = plan.agent(AgentListItem::ID::agent(member));
        if (!queued(member) || plan.counts.waiting != 1 || plan.leadID() != AgentListItem::ID::agent(member) || !shown
            || shown->status != AgentStatus::waiting)
            outOfStep.append(when);
    };
    QObject::connect(&m, &PortMonitor::agentsChanged, [&] { look(QStringLiteral("agentsChanged")); });
    QObject::connect(&m, &PortMonitor::waitsChanged, [&] { look(QStringLiteral("waitsChanged")); });
    for (int pass = 1; pass <= 6; ++pass) {
        ASSERT_TRUE(finished(m.refresh()));
        look(QStringLiteral("after pass %1").arg(pass));
    }
    EXPECT_TRUE(outOfStep.isEmpty()) << outOfStep.join(QStringLiteral(", ")).toStdString();
    // The waited time grows at every pass, so observers were told each time.
    EXPECT_GE(told, 12);
}

// A wait ends at the agent's next start or stop event, at once, not at the
// next pass; the next wait's clock starts at its own event.
TEST_F(PortMonitorTest, AWaitEndsAtTheNextStartOrStopAndTheNextStartsItsClockAnew)
{
    QDateTime clock = QDateTime::currentDateTimeUtc();
    environment.now = [&clock] { return clock; };
    const auto agent = fakeAgent(home.path());
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(agent->pid()));
    const AgentController::Member member = row(agent->pid())->member();

    for (const char* ending : {"start", "stop"}) {
        SCOPED_TRACE(ending);
        clock = clock.addSecs(1);
        sendEvent("input", agent->pid());
        ASSERT_TRUE(queued(member));
        EXPECT_EQ(queued(member)->since, clock);
        clock = clock.addSecs(120);
        sendEvent(ending, agent->pid());
        EXPECT_FALSE(queued(member));
        EXPECT_NE(row(agent->pid())->status, AgentStatus::waiting);
        EXPECT_EQ(m.waitingCount(), 0);

        clock = clock.addSecs(5);
        sendEvent("input", agent->pid());
        ASSERT_TRUE(queued(member));
        EXPECT_EQ(queued(member)->since, clock);
        EXPECT_EQ(row(agent->pid())->status, AgentStatus::waiting);
        clock = clock.addSecs(1);
        sendEvent("start", agent->pid());
        ASSERT_FALSE(queued(member));
    }
}

// Claude Code's notification hook: the one about a permission dialog makes
// the agent wait. A dialog refused in the terminal sends no stop event; the
// wait ends with the later status in the session file, and no "Done" is told
// for the refused turn. The notice after a minute at rest at its prompt
// (which hooks installed by earlier versions still send) is no wait at all:
// the row stays at rest, nothing is queued, counted or told.
TEST_F(PortMonitorTest, ClaudeCodeWaitsEndWithTheSessionAndAnAgentAtItsPromptNeverWaits)
{
    QDateTime clock = QDateTime::currentDateTimeUtc();
    environment.now = [&clock] { return clock; };
    settings->setNotifyEnabled(true);
    const auto agent = fakeClaude();
    const qint32 pid = agent->pid();
    const QDateTime dialog = clock.addSecs(-6);
    writeSession(pid, "busy", clock.addSecs(-20));
    PortMonitor& m = makeMonitor();
    QList<AgentEventCenter::Notice> notices;
    m.events().post = [&](const AgentEventCenter::Notice& notice) { notices.append(notice); };
    ASSERT_TRUE(finished(m.refresh()));
    writeSession(pid, "waiting", dialog, "permission prompt");
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(pid));
    const AgentController::Member member = row(pid)->member();
    EXPECT_EQ(row(pid)->status, AgentStatus::waiting);
    EXPECT_EQ(AgentWaits::stored(*row(pid)), AgentWait::permission);

    // The agent's notification about its dialog, 6 s after it showed.
    sendEvent("input", pid);
    ASSERT_TRUE(queued(member));
    EXPECT_EQ(queued(member)->since, dialog);
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last().body, QStringLiteral("Waiting for your answer"));
    const qsizetype told = notices.size();

    // Refused in the terminal: the session is at rest again; no stop event.
    clock = clock.addSecs(8);
    writeSession(pid, "idle", clock.addSecs(-1));
    ASSERT_TRUE(finished(m.refresh()));
    EXPECT_FALSE(queued(member));
    EXPECT_EQ(row(pid)->status, AgentStatus::idle);
    EXPECT_EQ(notices.size(), told) << notices.last().body.toStdString();

    // A minute at rest at its prompt: the notice about it changes nothing.
    clock = clock.addSecs(61);
    const double waitedBefore = m.waits().today.value(member).seconds;
    sendEvent("input", pid);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_FALSE(queued(member));
        EXPECT_EQ(row(pid)->status, AgentStatus::idle);
        EXPECT_EQ(m.waitingCount(), 0);
        clock = clock.addSecs(10);
        ASSERT_TRUE(finished(m.refresh()));
    }
    EXPECT_EQ(m.waits().today.value(member).seconds, waitedBefore);
    EXPECT_EQ(notices.size(), told);

    // The next turn's start shows it working at once, before a pass reads
    // the session file.
    writeSession(pid, "busy", clock);
    sendEvent("start", pid);
    EXPECT_EQ(row(pid)->status, AgentStatus::working);
}

// Droid notifies like Claude Code, after a minute at its prompt too, but
// leaves no session file: a notice between its turn's stop and the next
// start is about the agent at rest and changes nothing; a dialog inside a
// turn waits as ever.
TEST_F(PortMonitorTest, DroidAtItsPromptBetweenTurnsNeverWaits)
{
    QDateTime clock = QDateTime::currentDateTimeUtc();
    environment.now = [&clock] { return clock; };
    settings->setNotifyEnabled(true);
    const QString droid = script(QStringLiteral("droid"), "sleep 300 &\nwait\n");
    test::SpawnedGroup agent({droid});
    ASSERT_TRUE(agent.started());
    PortMonitor& m = makeMonitor();
    QList<AgentEventCenter::Notice> notices;
    m.events().post = [&](const AgentEventCenter::Notice& notice) { notices.append(notice); };
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(agent.pid()));
    ASSERT_EQ(row(agent.pid())->kind, AgentKind::droid);
    const AgentController::Member member = row(agent.pid())->member();

    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        sendEvent("start", agent.pid());
        clock = clock.addSecs(5);
        sendEvent("input", agent.pid()); // its permission dialog
        ASSERT_TRUE(queued(member));
        EXPECT_EQ(row(agent.pid())->status, AgentStatus::waiting);
        ASSERT_FALSE(notices.isEmpty());
        EXPECT_EQ(notices.last().body, QStringLiteral("Waiting for your answer"));
        clock = clock.addSecs(10);
        sendEvent("stop", agent.pid());
        EXPECT_FALSE(queued(member));
        const qsizetype told = notices.size();
        const double waited = m.waits().today.value(member).seconds;
        EXPECT_EQ(waited, 10 * (turn + 1));

        // A minute at rest at its prompt.
        clock = clock.addSecs(61);
        sendEvent("input", agent.pid());
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_FALSE(queued(member));
            EXPECT_NE(row(agent.pid())->status, AgentStatus::waiting);
            EXPECT_EQ(m.waitingCount(), 0);
            clock = clock.addSecs(10);
            ASSERT_TRUE(finished(m.refresh()));
        }
        EXPECT_EQ(m.waits().today.value(member).seconds, waited);
        EXPECT_EQ(notices.size(), told);
    }
}

// Writes a day's record as the copy before left it, last written at `at`.
void writeAsLeft(const UsageHistoryStore& store, const DayAggregate& record, const QDateTime& at)
{
    ASSERT_TRUE(store.write(record));
    QFile written(*store.path(record.day));
    ASSERT_TRUE(written.open(QIODevice::ReadWrite));
    ASSERT_TRUE(written.setFileTime(at, QFileDevice::FileModificationTime));
}

// Pomarel started again while an agent waits at its dialog: today's record
// holds that wait up to when the copy before wrote it, so the wait counts on
// from there, not again from its start.
TEST_F(PortMonitorTest, AWaitAcrossARestartCountsItsTimeOnce)
{
    const QDateTime clock = QDateTime::currentDateTimeUtc();
    environment.now = [&clock] { return clock; };
    const auto agent = fakeClaude();
    const qint32 pid = agent->pid();
    writeSession(pid, "waiting", clock.addSecs(-90), "permission prompt");
    // The copy before counted its first 60 s and wrote them 30 s ago.
    const UsageHistoryStore store(home.file(QStringLiteral("history")));
    const QString today = DayKey::string(clock, environment.calendar());
    writeAsLeft(store, DayAggregate(today, {}, {{QStringLiteral("Claude Code · earlier"), 60}}, false), clock.addSecs(-30));

    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(eventually([&] { return m.waits().totalToday() >= 60; }));
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(pid));
    ASSERT_EQ(row(pid)->status, AgentStatus::waiting);
    const std::optional<WaitingAgent> waiting = queued(row(pid)->member());
    ASSERT_TRUE(waiting);
    // It still ranks by when its dialog came up.
    EXPECT_EQ(waiting->since, clock.addSecs(-90));
    EXPECT_EQ(m.waits().totalToday(), 60 + 30);
}

// The same, with the wall clock stepped between the two copies: every start
// second moved with the boot time the system gives, and the record's agent
// is still the running one, under its one entry.
TEST_F(PortMonitorTest, AWaitAcrossARestartKeepsItsAgentWhenTheWallClockWasStepped)
{
    const QDateTime clock = QDateTime::currentDateTimeUtc();
    environment.now = [&clock] { return clock; };
    const StartClock before {QStringLiteral("this-boot"), 1'000'000};
    environment.startClock = [before] { return StartClock {before.boot, before.bootTimeSec + 46}; };
    const auto agent = fakeClaude();
    const qint32 pid = agent->pid();
    const std::optional<ProcessHandle> process = ProcessHandle::open(pid);
    ASSERT_TRUE(process);
    writeSession(pid, "waiting", clock.addSecs(-90), "permission prompt");
    const UsageHistoryStore store(home.file(QStringLiteral("history")));
    const QString today = DayKey::string(clock, environment.calendar());
    DayAggregate earlier(
        today, {}, {{QStringLiteral("Claude Code · shop"), 60, ProcessKey {pid, process->startSec() - 46}}}, false);
    earlier.waitsClock = before;
    writeAsLeft(store, earlier, clock.addSecs(-30));

    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(eventually([&] { return m.waits().totalToday() >= 60; }));
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(pid));
    ASSERT_EQ(row(pid)->status, AgentStatus::waiting);
    EXPECT_EQ(m.waits().today.size(), 1);
    EXPECT_EQ(m.waits().today.value(row(pid)->member()).seconds, 60 + 30);
}

TEST_F(PortMonitorTest, EventsFromProcessesNoAgentOwnsRefreshTheAgentsAtMostEveryTwoSeconds)
{
    std::chrono::nanoseconds clock = 1000s;
    environment.monotonicNow = [&] { return clock; };
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {})); };
    test::SpawnedGroup sender({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    const QList<ProcessKey> chain = PortMonitor::ancestry(sender.pid());
    ASSERT_FALSE(chain.isEmpty());
    for (const AgentRow& row : m.agents()) {
        if (chain.contains(row.member()))
            GTEST_SKIP() << "the tests run inside an agent's process tree, so every sender has an owner";
    }
    int passes = 0;
    QObject::connect(&m, &PortMonitor::isRefreshingChanged, [&] { ++passes; });
    int delivered = 0;
    QObject::connect(&m.events(), &AgentEventCenter::lastHookEventChanged, [&] { ++delivered; });
    const auto send = [&](const char* kind) {
        m.handleAgentEvent(
            QUrl(QStringLiteral("pomarel://agent-event?e=%1&pid=%2").arg(QLatin1String(kind)).arg(sender.pid())));
        const int before = delivered;
        return eventually([&] { return delivered == before + 1; });
    };

    ASSERT_TRUE(send("start")); // refreshes first
    EXPECT_EQ(passes, 2); // on and off: one agents-only pass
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
    const QString orca = script(QStringLiteral("orca"),
        "echo run >> \"" + runs.toUtf8()
            + "\"\n"
              "[ \"$*\" = 'terminal list --json' ] || exit 2\n"
              "printf '{\"result\":{\"terminals\":[{\"handle\":\""
            + handle.toUtf8() + "\",\"title\":\"Fix the cart\"}]}}'\n");
    ToolPaths::setOverride(Tool::Orca, {orca});
    const auto runCount = [&] {
        QFile file(runs);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    std::chrono::nanoseconds clock = 1000s;
    environment.monotonicNow = [&] { return clock; };
    const auto agent = fakeAgent(home.path(),
        {{QStringLiteral("TERM_PROGRAM"), QStringLiteral("Orca")}, {QStringLiteral("ORCA_TERMINAL_HANDLE"), handle}});
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {})); };
    // The loop started below runs its first tick only.
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    PortMonitor& m = makeMonitor();
    ASSERT_TRUE(finished(m.refresh()));
    ASSERT_TRUE(row(agent->pid()));
    ASSERT_TRUE(row(agent->pid())->terminal() && row(agent->pid())->terminal()->is<TerminalLocator::Orca>());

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
    m.setPanelOpen(true);
    clock += 7s;
    ASSERT_TRUE(eventually([&] { return runCount() == 2; }));
    EXPECT_EQ(row(agent->pid())->taskTitle, QStringLiteral("Fix the cart"));

    // A tool that others may change is never run.
    ASSERT_TRUE(QFile::setPermissions(
        orca, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup | QFile::ReadGroup));
    clock += 11s;
    ASSERT_TRUE(finished(m.refreshTaskTitlesForPhone()));
    EXPECT_EQ(runCount(), 2);
}

TEST_F(PortMonitorTest, ContainersAreListedOnlyWhileADockerHostListensAndWhenDue)
{
    std::chrono::nanoseconds clock = 1000s;
    environment.monotonicNow = [&] { return clock; };
    std::optional<QString> host = QStringLiteral("docker-proxy");
    environment.scanPorts = [&] {
        LsofScan scan;
        if (host)
            scan.listening.append(
                {qint32(QCoreApplication::applicationPid()), *host, std::nullopt, QStringLiteral("127.0.0.1"), 8080});
        return QtFuture::makeReadyFuture(PortScanner::Result(scan));
    };
    int listings = 0;
    std::optional<QList<Container>> listed = QList<Container> {{QStringLiteral("c0ffee"), QStringLiteral("db"),
        QStringLiteral("postgres:16"), QStringLiteral("Up 2 hours"), std::nullopt, {{5432, 5432}}}};
    environment.listContainers = [&] {
        ++listings;
        return listed;
    };
    // The loop started below runs its first tick only.
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    PortMonitor& m = makeMonitor();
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
    m.setPanelOpen(true);
    ASSERT_TRUE(eventually([&] { return listings == 2; })); // the loop's first pass: too soon
    passAfter(3s);
    EXPECT_EQ(listings, 2);
    passAfter(3s); // visible: every 5 s
    EXPECT_EQ(listings, 3);

    host.reset();
    passAfter(60s);
    if (!dockerEngineRuns()) { // a running engine counts as a host
        EXPECT_EQ(listings, 3);
        EXPECT_TRUE(m.containers().isEmpty());
    }

    // Docker Desktop's engine process, under the name the kernel keeps.
    host = QStringLiteral("com.docker.back");
    listed = QList<Container> {};
    passAfter(0s);
    EXPECT_EQ(listings, 4);
}

TEST_F(PortMonitorTest, ContainersOfAnEngineWhoseSocketsAreHiddenStillHaveARow)
{
    // A root engine: no Docker host among this user's listening sockets, only
    // the engine's process in the process table.
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {})); };
    int listings = 0;
    const Container db {QStringLiteral("c0ffee"), QStringLiteral("db"), QStringLiteral("postgres:16"),
        QStringLiteral("Up 2 hours"), std::nullopt, {{5432, 5432}, {15432, 5432}}};
    const Container worker {QStringLiteral("beef00"), QStringLiteral("worker"), QStringLiteral("busybox"),
        QStringLiteral("Up 1 hour"), std::nullopt, {}};
    environment.listContainers = [&] {
        ++listings;
        return std::optional<QList<Container>>({db, worker});
    };
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    PortMonitor& m = makeMonitor();

    // Without an engine (unless this computer runs one) nothing is listed.
    if (!dockerEngineRuns()) {
        ASSERT_TRUE(finished(m.refresh()));
        EXPECT_EQ(listings, 0) << "no engine, no listing";
        EXPECT_TRUE(m.rows().isEmpty());
    }

    test::SpawnedGroup engine({script(QStringLiteral("dockerd"), "sleep 300\n")});
    ASSERT_TRUE(engine.started());
    ASSERT_TRUE(eventually([&] {
        EXPECT_TRUE(finished(m.refresh()));
        return listings > 0 && !m.rows().isEmpty();
    }));
    EXPECT_EQ(m.containers(), (QList<Container> {db, worker}));
    const auto engineRow = std::find_if(
        m.rows().cbegin(), m.rows().cend(), [&](const PortRow& r) { return r.containers.contains(db); });
    ASSERT_NE(engineRow, m.rows().cend());
    const PortRow row = *engineRow;
    EXPECT_EQ(row.group, ProcessGroup::dataContainer);
    EXPECT_EQ(row.containers, QList<Container> {db}) << "a container that publishes nothing has no port to show";
    EXPECT_EQ(row.ports, (QList<qint64> {5432, 15432}));
    EXPECT_FALSE(row.isKillable) << "the engine itself is never stopped from the list";
    // The Ports tab's plan shows it in the databases and containers section,
    // and a search finds it by its container.
    const PortListPlan plan(m.rows(), QStringLiteral("postgres"), PortListPlan::defaultExpanded());
    ASSERT_EQ(plan.sections.size(), 1);
    EXPECT_EQ(plan.sections.first().group, ProcessGroup::dataContainer);
    EXPECT_EQ(plan.sections.first().rows.first().containers.first().name, QStringLiteral("db"));
}

TEST_F(PortMonitorTest, AServerAdoptedByTheUsersServiceManagerIsFlaggedAsLeftOver)
{
    // On a desktop the user's `systemd --user` is a subreaper: it, not pid 1,
    // takes in a server whose parent exited. A stand-in of the same name and
    // user does what it does.
    const QString folder = home.file(QStringLiteral("site"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString manager = QStringLiteral(
        "import ctypes, os, signal, sys\n"
        "libc = ctypes.CDLL(None)\n"
        "libc.prctl(36, 1, 0, 0, 0)\n" // PR_SET_CHILD_SUBREAPER
        "libc.prctl(15, b'systemd', 0, 0, 0)\n" // PR_SET_NAME
        "parent = os.fork()\n"
        "if parent == 0:\n"
        "    if os.fork() == 0:\n"
        "        os.chdir(sys.argv[1])\n"
        "        os.execv(sys.executable, [sys.executable, '-m', 'http.server', '0', '--bind', '127.0.0.1'])\n"
        "    os._exit(0)\n"
        "os.waitpid(parent, 0)\n"
        "signal.pause()\n");
    test::SpawnedGroup session({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), manager, folder});
    ASSERT_TRUE(session.started());
    // The real manager bears its name from its start; the stand-in takes it
    // once Python runs. The monitor reads a process it has known for a while
    // only at its whole reads, so it starts once the name is there.
    ASSERT_TRUE(eventually(
        [&] {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(session.pid()));
            return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "systemd";
        },
        15000));
    PortMonitor& m = makeMonitor();
    std::optional<PortRow> server;
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(finished(m.refresh()));
            // Kept while its entries are read: they live in it.
            const ProcessTable table = ProcessTable::snapshot();
            for (const PortRow& r : m.rows()) {
                const ProcessEntry* entry = table.entry(r.pid);
                if (entry && entry->ppid == session.pid())
                    server = r;
            }
            return server.has_value();
        },
        15000));
    EXPECT_EQ(server->group, ProcessGroup::dev);
    EXPECT_TRUE(server->flags.contains(RowFlag::parentExited));
}

} // namespace
} // namespace pomarel
