#include "Platform/ProcFs.h"
#include "Platform/ToolPaths.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Processes/ProcessRunner.h"
#include "Services/Processes/ProcessTable.h"
#include "Support/MonitorPasses.h"
#include "Support/PortsFakeTool.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using namespace std::chrono_literals;
using test::SpawnedGroup;

namespace {

quint64 startOf(qint32 pid)
{
    const auto stat = ProcFs::readStat(pid);
    return stat ? ProcFs::startSecFromTicks(stat->startTicks) : 0;
}

template <typename T> void await(const QFuture<T>& future)
{
    ASSERT_TRUE(test::eventually([&] { return future.isFinished(); }, 20000));
}

// A monitor acting on this computer (real lsof, real /proc, real signals),
// with short waits and nothing persisted.
struct Monitor {
    // A custom agent command; short enough for a process name, unique to this file.
    static constexpr const char* agentName = "fakeagent-act";

    test::TempHome home;
    QSettings defaults {home.file(QStringLiteral("Pomarel.conf")), QSettings::IniFormat};
    AppSettings settings {&defaults};
    std::unique_ptr<PortMonitor> monitor;

    explicit Monitor(const std::function<void(PortMonitor::Environment&)>& adjust = {})
    {
        PortMonitor::Environment environment = PortMonitor::Environment::live();
        environment.panelWindowOnScreen = [] { return false; };
        AgentController::Environment controller = AgentController::Environment::live();
        controller.gracePeriod = 800ms;
        controller.pollInterval = 100ms;
        environment.controller = controller;
        environment.killGracePeriod = 800ms;
        environment.killPollInterval = 100ms;
        if (adjust)
            adjust(environment);
        monitor = std::make_unique<PortMonitor>(
            settings, UsageHistoryStore(home.file(QStringLiteral("history"))), std::move(environment));
    }

    PortMonitor* operator->() { return monitor.get(); }

    // The port row of `pid` once a full pass lists it.
    std::optional<PortRow> portRow(qint32 pid) { return test::listedPortRow(*monitor, pid); }

    // The agent row of `pid` once a pass lists it.
    std::optional<AgentRow> agentRow(qint32 pid) { return test::listedAgentRow(*monitor, pid); }

    // An agent of a custom command: a shell with two sleeps below it, in a
    // folder named "shop".
    std::unique_ptr<SpawnedGroup> fakeAgent(QList<qint32>* children)
    {
        settings.setCustomAgentCommands({QString::fromLatin1(agentName)});
        home.write(QStringLiteral("shop/.keep"), {});
        home.write(QString::fromLatin1(agentName),
            "#!/bin/sh\ncd \"$1\" || exit 1\n/bin/sleep 600 &\n/bin/sleep 601 &\nwait\n");
        const QString program = home.file(QString::fromLatin1(agentName));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto agent = std::make_unique<SpawnedGroup>(QStringList {program, home.file(QStringLiteral("shop"))});
        // A child between fork and exec still carries the shell's name.
        test::eventually([&] {
            const ProcessTable table = ProcessTable::snapshot();
            *children = table.descendants(agent->pid());
            return children->size() == 2 && std::all_of(children->cbegin(), children->cend(), [&](qint32 pid) {
                return table.entry(pid) && table.entry(pid)->name == QLatin1String("sleep");
            });
        });
        return agent;
    }
};

// A server on a port of 127.0.0.1; `ignoreTerm` makes it ignore SIGTERM.
QStringList listenerArguments(bool ignoreTerm = false)
{
    return {QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
        QStringLiteral("import signal, socket, sys\n"
                       "if sys.argv[1] == 'stubborn': signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                       "s = socket.socket()\ns.bind(('127.0.0.1', 0))\ns.listen()\nsignal.pause()\n"),
        ignoreTerm ? QStringLiteral("stubborn") : QStringLiteral("plain")};
}

SpawnedGroup listener(bool ignoreTerm = false)
{
    return SpawnedGroup(listenerArguments(ignoreTerm));
}

} // namespace

TEST(PortMonitorActionsTest, PortStopNeedsForceForAProcessThatIgnoresTerm)
{
    Monitor monitor;
    SpawnedGroup stubborn = listener(true);
    const std::optional<PortRow> row = monitor.portRow(stubborn.pid());
    ASSERT_TRUE(row);
    ASSERT_EQ(row->startSec, startOf(stubborn.pid()));

    const QFuture<void> gentle = monitor->kill(*row, false, false);
    EXPECT_EQ(monitor->killState(*row), KillState::terminating());
    await(gentle);
    EXPECT_EQ(monitor->killState(*row), KillState::needsForce());
    EXPECT_TRUE(test::isAlive(stubborn.pid()));
    // The offer to force belongs to that process alone, not to its pid.
    PortRow reused = *row;
    reused.startSec = *row->startSec + 1;
    EXPECT_EQ(monitor->killState(reused), std::nullopt);

    await(monitor->kill(*row, false, true));
    EXPECT_EQ(monitor->killState(*row), std::nullopt);
    EXPECT_FALSE(test::isAlive(stubborn.pid()));
    // The pass that followed no longer lists it.
    for (const PortRow& listed : monitor->rows())
        EXPECT_NE(listed.pid, stubborn.pid());

    const QList<RecentAction>& log = monitor->recentActions().entries;
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].outcome, RecentAction::Outcome::stopped());
    EXPECT_EQ(log[1].outcome, RecentAction::Outcome::stillRunning());
    EXPECT_EQ(log[0].name, row->name);
    EXPECT_EQ(log[0].pid, stubborn.pid());
    EXPECT_EQ(log[0].project, row->project);
}

TEST(PortMonitorActionsTest, PortStopLeavesAnotherProcessAloneAndShowsRefusals)
{
    Monitor monitor;
    SpawnedGroup running = listener();
    const std::optional<PortRow> row = monitor.portRow(running.pid());
    ASSERT_TRUE(row);

    // The row's process has gone and its pid names another one now; a row
    // whose start time was never read is as stale.
    for (const std::optional<quint64> stale : {std::optional<quint64>(*row->startTicks + 1), std::optional<quint64>()}) {
        PortRow staleRow = *row;
        staleRow.startTicks = stale;
        await(monitor->kill(staleRow, true, false));
        EXPECT_TRUE(test::isAlive(running.pid()));
        EXPECT_EQ(monitor->killState(staleRow), std::nullopt);
        EXPECT_EQ(monitor->recentActions().entries.first().outcome, RecentAction::Outcome::stopped());
    }

    // The killer's refusals become the row's error, kept while the process
    // holds its port, until the user dismisses it.
    QTcpServer own;
    ASSERT_TRUE(own.listen(QHostAddress::LocalHost));
    const std::optional<PortRow> self = monitor.portRow(qint32(::getpid()));
    ASSERT_TRUE(self);
    await(monitor->kill(*self, false, false));
    const KillState failed = KillState::failed(QStringLiteral("Pomarel can't stop itself from the list"));
    EXPECT_EQ(monitor->killState(*self), failed);
    EXPECT_EQ(monitor->recentActions().entries.first().outcome, RecentAction::Outcome::failed(failed.text));
    monitor->dismissError(*self);
    EXPECT_EQ(monitor->killState(*self), std::nullopt);
}

TEST(PortMonitorActionsTest, CleanUpStopsOnlyRowsThatStillNameTheirProcess)
{
    Monitor monitor;
    SpawnedGroup leftover = listener();
    SpawnedGroup reused = listener();
    SpawnedGroup notMine = listener();
    std::optional<PortRow> stop = monitor.portRow(leftover.pid());
    std::optional<PortRow> stale = monitor.portRow(reused.pid());
    std::optional<PortRow> locked = monitor.portRow(notMine.pid());
    ASSERT_TRUE(stop && stale && locked);
    ASSERT_TRUE(stop->isKillable);
    stale->startTicks = *stale->startTicks + 1;
    locked->isKillable = false;
    PortRow unknownStart = *locked;
    unknownStart.isKillable = true;
    unknownStart.startTicks.reset();

    const QFuture<void> cleaning = monitor->cleanUp({*stop, *stale, *locked, unknownStart});
    EXPECT_EQ(monitor->killStates().size(), 1);
    EXPECT_EQ(monitor->killState(*stop), KillState::terminating());
    await(cleaning);

    EXPECT_FALSE(test::isAlive(leftover.pid()));
    EXPECT_TRUE(test::isAlive(reused.pid()));
    EXPECT_TRUE(test::isAlive(notMine.pid()));
    EXPECT_TRUE(monitor->killStates().isEmpty());
    ASSERT_EQ(monitor->recentActions().entries.size(), 1);
    EXPECT_EQ(monitor->recentActions().entries.first().pid, leftover.pid());
    EXPECT_EQ(monitor->recentActions().entries.first().outcome, RecentAction::Outcome::stopped());
}

TEST(PortMonitorActionsTest, StopsLeaveAProcessThatTookTheRowsPidWithinTheSecondAlone)
{
    Monitor monitor;
    // The row's process ends and the kernel hands its pid to a new process,
    // within the same second when the attempts allow: port stops, group
    // stops and clean-ups all see that it is not the row's process.
    std::unique_ptr<SpawnedGroup> newcomer;
    std::optional<PortRow> row;
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto server = std::make_unique<SpawnedGroup>(listenerArguments());
        row = monitor.portRow(server->pid());
        ASSERT_TRUE(row && row->startTicks && row->isKillable);
        test::waitPastTick(*row->startTicks);
        server.reset();
        newcomer = SpawnedGroup::withPid(row->pid, {QStringLiteral("/bin/sleep"), QStringLiteral("300")});
        if (!newcomer)
            GTEST_SKIP() << "cannot choose the next pid here (needs root)";
        if (startOf(row->pid) == *row->startSec)
            break;
    }
    await(monitor->kill(*row, false, true));
    await(monitor->kill(*row, true, true));
    await(monitor->cleanUp({*row}));
    EXPECT_TRUE(test::isAlive(newcomer->pid()));
    EXPECT_TRUE(monitor->killStates().isEmpty());
}

TEST(PortMonitorActionsTest, DevRowsAreTheKillableDevRowsOfTheSameProjectRoot)
{
    const auto row = [](qint32 pid, ProcessGroup group, std::optional<QString> root, bool killable = true) {
        PortRow result;
        result.pid = pid;
        result.group = group;
        result.projectRoot = std::move(root);
        result.isKillable = killable;
        return result;
    };
    const QString shop = QStringLiteral("/home/u/shop");
    const QList<PortRow> list {
        row(10, ProcessGroup::dev, shop),
        row(11, ProcessGroup::dev, QStringLiteral("/home/u/blog")),
        row(12, ProcessGroup::dev, shop, false),
        row(13, ProcessGroup::system, shop),
        row(14, ProcessGroup::dataContainer, shop),
        row(15, ProcessGroup::dev, std::nullopt),
        row(16, ProcessGroup::dev, shop + QLatin1Char('/')),
        row(17, ProcessGroup::dev, shop),
    };
    const auto pids = [](const QList<PortRow>& rows) {
        QList<qint32> result;
        for (const PortRow& r : rows)
            result.append(r.pid);
        return result;
    };
    struct Case {
        PortRow given;
        QList<qint32> expected;
    };
    const Case cases[] = {
        {list[0], {10, 17}},
        // Not in the list itself: its project's rows all the same.
        {row(99, ProcessGroup::dev, shop, false), {10, 17}}, {list[1], {11}}, {list[3], {}}, // not a dev row
        {list[5], {}}, // no project root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.pid);
        EXPECT_EQ(pids(PortMonitor::devRows(c.given, list)), c.expected);
    }
}

TEST(PortMonitorActionsTest, AgentStopEndsTheWholeTreeOfTheAgentTheRowShows)
{
    Monitor monitor;
    QList<qint32> children;
    const auto agent = monitor.fakeAgent(&children);
    ASSERT_EQ(children.size(), 2);
    const std::optional<AgentRow> row = monitor.agentRow(agent->pid());
    ASSERT_TRUE(row);

    QStringList expected {QStringLiteral("%1 (%2)").arg(QString::fromLatin1(Monitor::agentName)).arg(row->pid)};
    for (const qint32 child : children)
        expected.append(QStringLiteral("sleep (%1)").arg(child));
    EXPECT_EQ(monitor->stopPreview(*row), expected);

    // A row whose start second differs names another process: no preview, and
    // a stop signals nothing.
    AgentRow stale = *row;
    stale.startSec += 1;
    EXPECT_TRUE(monitor->stopPreview(stale).isEmpty());
    await(monitor->stop(stale, false));
    EXPECT_TRUE(test::isAlive(row->pid));
    for (const qint32 child : children)
        EXPECT_TRUE(test::isAlive(child));
    EXPECT_EQ(monitor->agentState(stale), std::nullopt);
    EXPECT_EQ(monitor->recentActions().entries.size(), 1);

    const QFuture<void> stopping = monitor->stop(*row, false);
    EXPECT_EQ(monitor->agentState(*row), KillState::terminating());
    await(stopping);
    EXPECT_EQ(monitor->agentState(*row), std::nullopt);
    EXPECT_FALSE(test::isAlive(row->pid));
    for (const qint32 child : children)
        EXPECT_FALSE(test::isAlive(child));
    const RecentAction& last = monitor->recentActions().entries.first();
    EXPECT_EQ(last.name, row->label());
    EXPECT_EQ(last.project, row->project());
    EXPECT_EQ(last.outcome, RecentAction::Outcome::stopped());
}

TEST(PortMonitorActionsTest, AgentActionsLeaveAProcessThatTookTheAgentsPidAlone)
{
    Monitor monitor;
    // The agent ends and the kernel hands its pid to a new process, within
    // the same second when the attempts allow.
    std::unique_ptr<SpawnedGroup> newcomer;
    std::optional<AgentRow> row;
    for (int attempt = 0; attempt < 10; ++attempt) {
        QList<qint32> children;
        auto agent = monitor.fakeAgent(&children);
        row = monitor.agentRow(agent->pid());
        ASSERT_TRUE(row && row->startTicks() != 0);
        test::waitPastTick(row->startTicks());
        // The agent reaps its children, so no zombie keeps its group's id.
        for (const qint32 child : children)
            ::kill(child, SIGKILL);
        ASSERT_TRUE(test::eventually([&] { return ProcessTable::snapshot().descendants(row->pid).isEmpty(); }));
        agent.reset();
        newcomer = SpawnedGroup::withPid(row->pid, {QStringLiteral("/bin/sleep"), QStringLiteral("300")});
        if (!newcomer)
            GTEST_SKIP() << "cannot choose the next pid here (needs root)";
        if (startOf(row->pid) == row->startSec)
            break;
    }
    EXPECT_TRUE(monitor->stopPreview(*row).isEmpty());
    await(monitor->pause(*row));
    EXPECT_NE(test::processState(newcomer->pid()), 'T');
    await(monitor->stop(*row, true));
    EXPECT_TRUE(test::isAlive(newcomer->pid()));
}

TEST(PortMonitorActionsTest, PauseFreezesTheAgentsChildrenAndResumeThawsThem)
{
    Monitor monitor;
    QList<qint32> children;
    const auto agent = monitor.fakeAgent(&children);
    const std::optional<AgentRow> row = monitor.agentRow(agent->pid());
    ASSERT_TRUE(row);

    AgentRow stale = *row;
    stale.startSec += 1;
    await(monitor->pause(stale));
    EXPECT_FALSE(monitor->agentController().isPaused(row->pid));

    await(monitor->pause(*row));
    EXPECT_TRUE(monitor->agentController().isPaused(row->pid));
    for (const qint32 child : children)
        EXPECT_TRUE(test::eventually([&] { return test::processState(child) == 'T'; }));
    EXPECT_NE(test::processState(row->pid), 'T');

    // The notice's Resume names the agent by pid and start second.
    await(monitor->resume(stale.member()));
    EXPECT_TRUE(monitor->agentController().isPaused(row->pid));
    await(monitor->resume(row->member()));
    EXPECT_FALSE(monitor->agentController().isPaused(row->pid));
    for (const qint32 child : children)
        EXPECT_TRUE(test::eventually([&] { return test::processState(child) != 'T'; }));
}

// An agent that runs a short command every moment (a status line, say) and
// one long-lived tool: only the tool counts as a child, from the refresh
// after it was first seen, so Pause does not switch on and off.
TEST(PortMonitorActionsTest, OnlyChildrenThatOutliveARefreshCount)
{
    Monitor monitor;
    const QString name = QString::fromLatin1(Monitor::agentName);
    monitor.settings.setCustomAgentCommands({name});
    monitor.home.write(name, "#!/bin/sh\n/bin/sleep 600 &\nwhile :; do /bin/sleep 0.3; done\n");
    QFile::setPermissions(monitor.home.file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SpawnedGroup agent({monitor.home.file(name)});
    ASSERT_TRUE(monitor.agentRow(agent.pid()));
    // The tool is started, then seen by one refresh: it counts from the next.
    const auto toolStarted = [&] {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(agent.pid()));
        if (!children.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> pids = children.readAll().simplified().split(' ');
        return std::any_of(pids.cbegin(), pids.cend(), [](const QByteArray& pid) {
            QFile line(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid)));
            return line.open(QIODevice::ReadOnly) && line.readAll().contains("600");
        });
    };
    ASSERT_TRUE(test::eventually(toolStarted));
    await(monitor->refresh());
    for (int pass = 0; pass < 4; ++pass) {
        // Passes further apart than a short command lives.
        QTest::qWait(800);
        const QFuture<void> running = monitor->refresh();
        await(running);
        const QList<AgentRow> rows = monitor->agents();
        const auto row = std::find_if(
            rows.cbegin(), rows.cend(), [&](const AgentRow& each) { return each.pid == agent.pid(); });
        ASSERT_NE(row, rows.cend());
        EXPECT_EQ(row->childCount, 1) << "pass " << pass;
    }
}

// A custom command longer than the 15 characters the kernel keeps of a
// process name is still recognised, by its program's full name.
TEST(PortMonitorActionsTest, ACustomCommandLongerThanTheKernelsNameIsRecognised)
{
    Monitor monitor;
    const QString name = QStringLiteral("fakeagent-with-a-long-name");
    monitor.settings.setCustomAgentCommands({name});
    monitor.home.write(name, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    QFile::setPermissions(monitor.home.file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SpawnedGroup agent({monitor.home.file(name)});
    const std::optional<AgentRow> row = monitor.agentRow(agent.pid());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->kind, AgentKind::custom(name));
}

// npm's launcher runs the agent's real program as its child (node running a
// script named after the agent). Pause stops what that program runs, never
// the program itself, and the program is no child of the agent.
TEST(PortMonitorActionsTest, PauseUnderALauncherNeverStopsTheAgentsOwnProgram)
{
    Monitor monitor;
    monitor.home.write(QStringLiteral("npm/native/codex"), "#!/bin/sh\n/bin/sleep 600 &\nwait\n");
    QFile::setPermissions(monitor.home.file(QStringLiteral("npm/native/codex")),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    monitor.home.write(QStringLiteral("npm/codex"),
        "const { spawn } = require('child_process');\n"
        "spawn(__dirname + '/native/codex', process.argv.slice(2), { stdio: 'ignore' });\n"
        "setInterval(() => {}, 1000);\n");
    SpawnedGroup launcher({QStringLiteral("/usr/bin/node"), monitor.home.file(QStringLiteral("npm/codex")),
        QStringLiteral("--remote"), QStringLiteral("unix:///nowhere")});
    qint32 program = 0;
    qint32 tool = 0;
    ASSERT_TRUE(test::eventually([&] {
        const ProcessTable table = ProcessTable::snapshot();
        for (const qint32 pid : table.descendants(launcher.pid())) {
            const ProcessEntry* entry = table.entry(pid);
            if (entry && entry->name == QLatin1String("codex"))
                program = pid;
            else if (entry && entry->name == QLatin1String("sleep"))
                tool = pid;
        }
        return program && tool;
    }));
    const std::optional<AgentRow> row = monitor.agentRow(launcher.pid());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->kind, AgentKind::codex);
    EXPECT_EQ(row->program(), QList<qint32> {program});
    EXPECT_EQ(row->childCount, 1);

    await(monitor->pause(*row));
    EXPECT_TRUE(test::eventually([&] { return test::processState(tool) == 'T'; }));
    EXPECT_NE(test::processState(program), 'T');
    EXPECT_NE(test::processState(launcher.pid()), 'T');
    await(monitor->resume(*row));
    EXPECT_TRUE(test::eventually([&] { return test::processState(tool) != 'T'; }));
}

TEST(PortMonitorActionsTest, ContainerActionsShowProgressAndDockerFailures)
{
    Monitor monitor;
    // Restarts succeed; anything for the second container fails.
    const QString docker = test::writeFakeTool(
        monitor.home.path(), QStringLiteral("docker"), "case \"$2\" in bbbbbbbbbbbb) exit 1;; esac\nexit 0");
    ToolPaths::setOverride(Tool::Docker, {docker});
    const auto restore = qScopeGuard([] { ToolPaths::clearOverride(Tool::Docker); });
    Container good;
    good.id = QStringLiteral("aaaaaaaaaaaa");
    Container bad;
    bad.id = QStringLiteral("bbbbbbbbbbbb");

    const QFuture<void> restart = monitor->perform(DockerScanner::Action::restart, good);
    EXPECT_EQ(monitor->containerState(good.id), KillState::terminating());
    // A running action is not dismissed.
    monitor->dismissContainerError(good.id);
    EXPECT_EQ(monitor->containerState(good.id), KillState::terminating());
    await(restart);
    EXPECT_EQ(monitor->containerState(good.id), std::nullopt);

    for (const auto& [action, word] :
        {std::pair {DockerScanner::Action::restart, "restart"}, std::pair {DockerScanner::Action::stop, "stop"}}) {
        await(monitor->perform(action, bad));
        EXPECT_EQ(monitor->containerState(bad.id), KillState::failed(QStringLiteral("docker %1 failed").arg(word)));
    }
    monitor->dismissContainerError(bad.id);
    EXPECT_EQ(monitor->containerState(bad.id), std::nullopt);
    EXPECT_TRUE(monitor->recentActions().entries.isEmpty());
}

TEST(PortMonitorActionsTest, AContainerActionHasTheContainersListedAgainAtOnce)
{
    int listings = 0;
    const Container database {QStringLiteral("c0ffeec0ffee"), QStringLiteral("db"), QStringLiteral("postgres:16"),
        QStringLiteral("Up 2 hours"), std::nullopt, {{5432, 5432}}};
    bool succeeds = true;
    Monitor monitor([&](PortMonitor::Environment& environment) {
        // A Docker host listens; the clock stands still, so no listing is due.
        environment.monotonicNow = [] { return std::chrono::nanoseconds(1000s); };
        environment.scanPorts = [] {
            LsofScan scan;
            scan.listening.append({qint32(QCoreApplication::applicationPid()), QStringLiteral("docker-proxy"),
                std::nullopt, QStringLiteral("127.0.0.1"), 5432});
            return QtFuture::makeReadyFuture(PortScanner::Result(scan));
        };
        environment.listContainers = [&] {
            ++listings;
            return std::optional(QList<Container> {database});
        };
        environment.performContainerAction = [&](DockerScanner::Action, const QString&) { return succeeds; };
    });

    await(monitor->refresh());
    ASSERT_EQ(listings, 1);
    await(monitor->refresh());
    EXPECT_EQ(listings, 1);

    await(monitor->perform(DockerScanner::Action::restart, database));
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(monitor->containerState(database.id), std::nullopt);

    // A failure stays on the row while the container is listed.
    succeeds = false;
    await(monitor->perform(DockerScanner::Action::stop, database));
    EXPECT_EQ(listings, 3);
    EXPECT_EQ(monitor->containerState(database.id), KillState::failed(QStringLiteral("docker stop failed")));
}

TEST(PortMonitorActionsTest, JumpSelectsTheAgentsTmuxPaneAndShowsFailures)
{
    Monitor monitor;
    const QString tmux = ToolPaths::find(Tool::Tmux).value_or(QString());
    if (tmux.isEmpty())
        GTEST_SKIP() << "tmux is not installed";
    const QString socket = monitor.home.file(QStringLiteral("tmux.sock"));
    const auto tmuxOutput = [&](const QStringList& arguments) {
        const auto result
            = ProcessRunner::run(tmux, QStringList {QStringLiteral("-S"), socket} + arguments, std::nullopt, 30s); // generous: a loaded machine
        return result && result->status == 0 ? QString::fromUtf8(result->output).trimmed() : QString();
    };
    const QString first
        = tmuxOutput({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("t"),
            QStringLiteral("-P"), QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("sleep 600")});
    const auto stopServer = qScopeGuard([&] { tmuxOutput({QStringLiteral("kill-server")}); });
    ASSERT_FALSE(first.isEmpty());
    // Another window in front, split in two panes. (The session by "t:": a
    // bare "t" may name the first window while its name is still "tmux".)
    const QString other = tmuxOutput({QStringLiteral("new-window"), QStringLiteral("-t"), QStringLiteral("t:"),
        QStringLiteral("-P"), QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("sleep 600")});
    ASSERT_FALSE(other.isEmpty());
    ASSERT_FALSE(tmuxOutput({QStringLiteral("split-window"), QStringLiteral("-t"), other, QStringLiteral("-P"),
                                QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("sleep 600")})
                     .isEmpty());
    // The active pane of the active window.
    const auto activePane = [&] {
        const QStringList panes
            = tmuxOutput({QStringLiteral("list-panes"), QStringLiteral("-s"), QStringLiteral("-t"), QStringLiteral("t"),
                             QStringLiteral("-F"), QStringLiteral("#{window_active}#{pane_active} #{pane_id}")})
                  .split(QLatin1Char('\n'));
        for (const QString& pane : panes) {
            if (pane.startsWith(QLatin1String("11 ")))
                return pane.mid(3);
        }
        return QString();
    };
    ASSERT_NE(activePane(), first);

    AgentRow missing;
    missing.pid = 4242;
    missing.edit().terminal = TerminalLocator::Tmux {socket, QStringLiteral("%999"), std::nullopt};
    await(monitor->jumpToTerminal(missing));
    EXPECT_EQ(monitor->agentState(missing), KillState::failed(QStringLiteral("Agent's tab not found")));

    // A row without a located terminal changes nothing.
    AgentRow unlocated = missing;
    unlocated.edit().terminal.reset();
    await(monitor->jumpToTerminal(unlocated));
    EXPECT_EQ(monitor->agentState(missing), KillState::failed(QStringLiteral("Agent's tab not found")));

    // The agent found again, opened from a notice: the jump succeeds and
    // clears the error. (No client shows this server, so the terminal
    // application is named: without one there would be nothing to bring
    // forward.)
    AgentRow found = missing;
    found.edit().terminal = TerminalLocator::Tmux {socket, first, QStringLiteral("xterm")};
    monitor->setAgents({found});
    await(monitor->openAgent(found.member()));
    EXPECT_EQ(activePane(), first);
    EXPECT_EQ(monitor->agentState(found), std::nullopt);
}
