/*
 * Runs PortMonitor's actions against real child processes, a fake docker and a private tmux
 * server. The usual path is to start an action, check the state it sets at once, await its future,
 * then check the process, the final state and the log of recent actions. Rows name a process by
 * pid and start second together, so many tests shift the start by one second to get a row whose
 * process is gone. Each Monitor has its own temporary home and short waits.
 */
#include "Platform/ProcFs.h"
#include "Platform/ToolPaths.h"
#include "Services/AppSettings.h"
#include "Services/PortMonitor.h"
#include "Services/ProcessRunner.h"
#include "Services/ProcessTable.h"
#include "Support/PortsFakeTool.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using namespace std::chrono_literals;
using test::SpawnedGroup;

namespace {

// Converts the start ticks in the process's stat to a start second, or gives 0 when the process
// cannot be read.
quint64 startOf(qint32 pid)
{
    const auto stat = ProcFs::readStat(pid);
    return stat ? ProcFs::startSecFromTicks(stat->startTicks) : 0;
}

// A monitor acting on this computer, with short waits and nothing persisted.
struct Monitor {
    // The order of these members matters. The settings file lies in home, settings points to
    // defaults, and monitor is built from settings; destruction runs in reverse, so the monitor
    // goes first and the directory last.
    test::TempHome home;
    QSettings defaults {home.file(QStringLiteral("Pomarel.conf")), QSettings::IniFormat};
    AppSettings settings {&defaults};
    std::unique_ptr<PortMonitor> monitor;

    Monitor()
    {
        PortMonitor::Environment environment = PortMonitor::Environment::live();
        AgentController::Environment controller = AgentController::Environment::live();
        // Agent stops and port stops have separate waits, so both are shortened. A process that
        // ignores TERM is given up on after 800 ms, checked every 100 ms.
        controller.gracePeriod = 800ms;
        controller.pollInterval = 100ms;
        environment.controller = controller;
        environment.killGracePeriod = 800ms;
        environment.killPollInterval = 100ms;
        monitor = std::make_unique<PortMonitor>(
            settings, UsageHistoryStore(home.file(QStringLiteral("history"))), std::move(environment));
    }

    // Lets tests call the monitor with an arrow while a dot still reaches members such as home.
    PortMonitor* operator->() { return monitor.get(); }
};

// Gives an action 15 seconds to finish. A failed ASSERT returns only from this helper, so the
// calling test carries on with its next line.
template <typename T> void await(const QFuture<T>& future)
{
    ASSERT_TRUE(test::eventually([&] { return future.isFinished(); }, 15000));
}

// The start second is optional so that a test can make a row whose start was never read.
PortRow portRow(qint32 pid, std::optional<quint64> startSec, bool killable = true)
{
    PortRow row;
    row.pid = pid;
    row.name = QStringLiteral("server");
    row.ports = {3000};
    row.group = ProcessGroup::dev;
    row.isKillable = killable;
    row.startSec = startSec;
    row.project = QStringLiteral("shop");
    return row;
}

// Sleeps for ten minutes, far longer than await allows, so if it ends during a test, something
// stopped it.
SpawnedGroup sleeper()
{
    return SpawnedGroup({QStringLiteral("/bin/sleep"), QStringLiteral("600")});
}

// An agent: a shell with two sleeps below it.
struct FakeAgent {
    // "wait" keeps the shell alive as the parent of both sleeps. Without it the shell would exit
    // at once and leave no tree to act on.
    SpawnedGroup group {
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("/bin/sleep 600 & /bin/sleep 601 & wait")}};
    // Holds the descendants last seen by the constructor, which may be fewer than two if its wait
    // ran out.
    QList<qint32> children;

    FakeAgent()
    {
        // A child between fork and exec still carries the shell's name.
        test::eventually([&] {
            // A table is a picture of one moment, so each try takes a new one.
            const ProcessTable table = ProcessTable::snapshot();
            children = table.descendants(group.pid());
            return children.size() == 2 && std::all_of(children.cbegin(), children.cend(), [&](qint32 pid) {
                return table.entry(pid) && table.entry(pid)->name == QLatin1String("sleep");
            });
        });
    }

    AgentRow row() const
    {
        AgentRow row;
        row.pid = group.pid();
        row.startSec = startOf(group.pid());
        row.kind = AgentKind::claude;
        row.cwd = QStringLiteral("/home/user/shop");
        row.project = QStringLiteral("shop");
        return row;
    }
};

} // namespace

TEST(PortMonitorActionsTest, PortStopNeedsForceForAProcessThatIgnoresTerm)
{
    Monitor monitor;
    // A signal ignored through an empty trap stays ignored across fork and exec, so the sleep
    // ignores TERM just as the shell does.
    SpawnedGroup stubborn({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 600")});
    // Once the shell runs sleep (itself or as a child), it has set the trap.
    ASSERT_TRUE(test::eventually([&] {
        const ProcessTable table = ProcessTable::snapshot();
        const QList<qint32> family = QList<qint32> {stubborn.pid()} + table.descendants(stubborn.pid());
        return std::any_of(family.cbegin(), family.cend(),
            [&](qint32 pid) { return table.entry(pid) && table.entry(pid)->name == QLatin1String("sleep"); });
    }));
    const PortRow row = portRow(stubborn.pid(), startOf(stubborn.pid()));
    monitor->setRows({row});

    const QFuture<void> gentle = monitor->kill(row, false, false);
    // The state is set before kill returns, so this has to be checked before the future is
    // awaited.
    EXPECT_EQ(monitor->killState(row), KillState::terminating());
    await(gentle);
    // The process outlived the grace period, so the row offers force instead of showing an error.
    EXPECT_EQ(monitor->killState(row), KillState::needsForce());
    EXPECT_TRUE(test::isAlive(stubborn.pid()));
    // The offer to force belongs to that process alone, not to its pid.
    PortRow reused = row;
    reused.startSec = *row.startSec + 1;
    EXPECT_EQ(monitor->killState(reused), std::nullopt);

    // The last argument asks for force, which ends the process that ignored TERM and clears the
    // offer.
    await(monitor->kill(row, false, true));
    EXPECT_EQ(monitor->killState(row), std::nullopt);
    EXPECT_FALSE(test::isAlive(stubborn.pid()));

    const QList<RecentAction>& log = monitor->recentActions().entries;
    ASSERT_EQ(log.size(), 2);
    // The log is newest first: entry 0 is the forced stop and entry 1 the gentle one that left the
    // process running.
    EXPECT_EQ(log[0].outcome, RecentAction::Outcome::stopped());
    EXPECT_EQ(log[1].outcome, RecentAction::Outcome::stillRunning());
    EXPECT_EQ(log[0].name, QStringLiteral("server"));
    EXPECT_EQ(log[0].pid, stubborn.pid());
    EXPECT_EQ(log[0].project, QStringLiteral("shop"));
}

TEST(PortMonitorActionsTest, PortStopLeavesAnotherProcessAloneAndShowsRefusals)
{
    Monitor monitor;
    SpawnedGroup running = sleeper();
    const quint64 start = startOf(running.pid());

    // The row's process has gone and its pid names another one now; a row
    // whose start time was never read is as stale.
    for (const std::optional<quint64> stale : {std::optional<quint64>(start + 1), std::optional<quint64>()}) {
        const PortRow row = portRow(running.pid(), stale);
        await(monitor->kill(row, true, false));
        // A plain sleep would die from TERM, so being alive shows that the signal never reached
        // it.
        EXPECT_TRUE(test::isAlive(running.pid()));
        EXPECT_EQ(monitor->killState(row), std::nullopt);
        // The process the row meant counts as gone, so the log says stopped although nothing was
        // signalled.
        EXPECT_EQ(monitor->recentActions().entries.first().outcome, RecentAction::Outcome::stopped());
    }

    // The killer's refusals become the row's error, which the user dismisses.
    const PortRow system = portRow(1, startOf(1));
    await(monitor->kill(system, false, false));
    const KillState failed = KillState::failed(QStringLiteral("Can't stop a system process (PID 1)"));
    EXPECT_EQ(monitor->killState(system), failed);
    // The log entry carries the same text as the row's error.
    EXPECT_EQ(monitor->recentActions().entries.first().outcome, RecentAction::Outcome::failed(failed.text));
    monitor->dismissError(system);
    EXPECT_EQ(monitor->killState(system), std::nullopt);
}

TEST(PortMonitorActionsTest, CleanUpStopsOnlyRowsThatStillNameTheirProcess)
{
    Monitor monitor;
    SpawnedGroup leftover = sleeper();
    SpawnedGroup reused = sleeper();
    SpawnedGroup notMine = sleeper();
    const PortRow stop = portRow(leftover.pid(), startOf(leftover.pid()));
    // The pid is alive but the start second is one too high, as if the pid had been reused.
    const PortRow stale = portRow(reused.pid(), startOf(reused.pid()) + 1);
    // This row and the next name the same live process. One is not killable and the other has no
    // start second, so either reason must be enough to leave it alone.
    const PortRow locked = portRow(notMine.pid(), startOf(notMine.pid()), false);
    const PortRow unknownStart = portRow(notMine.pid(), std::nullopt);

    const QFuture<void> cleaning = monitor->cleanUp({stop, stale, locked, unknownStart});
    // Rows that will not be stopped are sorted out before any state is set, so they never show
    // progress.
    EXPECT_EQ(monitor->killStates().size(), 1);
    EXPECT_EQ(monitor->killState(stop), KillState::terminating());
    await(cleaning);

    EXPECT_FALSE(test::isAlive(leftover.pid()));
    EXPECT_TRUE(test::isAlive(reused.pid()));
    EXPECT_TRUE(test::isAlive(notMine.pid()));
    EXPECT_TRUE(monitor->killStates().isEmpty());
    // Skipped rows leave no entry. This differs from kill, which logs a stale row as stopped.
    ASSERT_EQ(monitor->recentActions().entries.size(), 1);
    EXPECT_EQ(monitor->recentActions().entries.first().pid, leftover.pid());
    EXPECT_EQ(monitor->recentActions().entries.first().outcome, RecentAction::Outcome::stopped());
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
    // Only 10 and 17 belong to the shop project and may be stopped. Roots are compared as text, so
    // row 16 with its trailing slash counts as another project.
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
    // The given row only has to be a dev row with a root. It need not be killable or in the list,
    // as row 99 shows.
    const Case cases[] = {
        {list[0], {10, 17}},
        // Not in the list itself: its project's rows all the same.
        {row(99, ProcessGroup::dev, shop, false), {10, 17}}, {list[1], {11}}, {list[3], {}}, // not a dev row
        {list[5], {}}, // no project root
    };
    for (const Case& c : cases) {
        // The cases have no names, so a failure is labelled with the given row's pid.
        SCOPED_TRACE(c.given.pid);
        EXPECT_EQ(pids(PortMonitor::devRows(c.given, list)), c.expected);
    }
}

TEST(PortMonitorActionsTest, AgentStopEndsTheWholeTreeOfTheAgentTheRowShows)
{
    Monitor monitor;
    FakeAgent agent;
    // With fewer children the checks on the whole tree would pass without testing it.
    ASSERT_EQ(agent.children.size(), 2);
    const AgentRow row = agent.row();
    monitor->setAgents({row});

    // The preview names the agent's own process first and then its descendants, each as name and
    // pid.
    QStringList expected {QStringLiteral("sh (%1)").arg(row.pid)};
    for (const qint32 child : agent.children)
        expected.append(QStringLiteral("sleep (%1)").arg(child));
    EXPECT_EQ(monitor->stopPreview(row), expected);

    // A row whose start second differs names another process: no preview, and
    // a stop signals nothing.
    AgentRow stale = row;
    stale.startSec += 1;
    EXPECT_TRUE(monitor->stopPreview(stale).isEmpty());
    await(monitor->stop(stale, false));
    EXPECT_TRUE(test::isAlive(row.pid));
    EXPECT_EQ(monitor->agentState(stale), std::nullopt);
    // The stop that signalled nothing still leaves one entry in the log.
    EXPECT_EQ(monitor->recentActions().entries.size(), 1);

    const QFuture<void> stopping = monitor->stop(row, false);
    // Checked before await, while the stop is still running.
    EXPECT_EQ(monitor->agentState(row), KillState::terminating());
    await(stopping);
    EXPECT_EQ(monitor->agentState(row), std::nullopt);
    EXPECT_FALSE(test::isAlive(row.pid));
    // Ending the shell alone would leave its sleeps running, so each child is checked by itself.
    for (const qint32 child : agent.children)
        EXPECT_FALSE(test::isAlive(child));
    // Newest first, so this is the real stop and not the entry the stale row left.
    const RecentAction& last = monitor->recentActions().entries.first();
    EXPECT_EQ(last.name, row.label());
    EXPECT_EQ(last.project, QStringLiteral("shop"));
    EXPECT_EQ(last.outcome, RecentAction::Outcome::stopped());
}

TEST(PortMonitorActionsTest, PauseFreezesTheAgentsChildrenAndResumeThawsThem)
{
    Monitor monitor;
    FakeAgent agent;
    const AgentRow row = agent.row();
    monitor->setAgents({row});

    AgentRow stale = row;
    stale.startSec += 1;
    await(monitor->pause(stale));
    // Pausing through a row with the wrong start second must not mark the pid as paused.
    EXPECT_FALSE(monitor->agentController().isPaused(row.pid));

    await(monitor->pause(row));
    EXPECT_TRUE(monitor->agentController().isPaused(row.pid));
    // 'T' is the process state for stopped. A signal takes a moment to act, hence the repeated
    // check.
    for (const qint32 child : agent.children)
        EXPECT_TRUE(test::eventually([&] { return test::processState(child) == 'T'; }));
    // Pause freezes what runs below the agent and leaves the agent's own process running.
    EXPECT_NE(test::processState(row.pid), 'T');

    // The notice's Resume names the agent by pid and start second.
    await(monitor->resume(stale.member()));
    // A key with the right pid but the wrong start second resumes nothing, so the agent stays
    // paused.
    EXPECT_TRUE(monitor->agentController().isPaused(row.pid));
    await(monitor->resume(row.member()));
    EXPECT_FALSE(monitor->agentController().isPaused(row.pid));
    // Any state but stopped will do, as a thawed process may be running or sleeping.
    for (const qint32 child : agent.children)
        EXPECT_TRUE(test::eventually([&] { return test::processState(child) != 'T'; }));
}

TEST(PortMonitorActionsTest, ContainerActionsShowProgressAndDockerFailures)
{
    Monitor monitor;
    // Restarts succeed; anything for the second container fails.
    const QString docker = test::writeFakeTool(
        monitor.home.path(), QStringLiteral("docker"), "case \"$2\" in bbbbbbbbbbbb) exit 1;; esac\nexit 0");
    ToolPaths::setOverride(Tool::Docker, {docker});
    // The override outlives the test's own objects. The guard clears it on any way out, so later
    // tests do not run the fake docker.
    const auto restore = qScopeGuard([] { ToolPaths::clearOverride(Tool::Docker); });
    Container good;
    good.id = QStringLiteral("aaaaaaaaaaaa");
    Container bad;
    bad.id = QStringLiteral("bbbbbbbbbbbb");

    const QFuture<void> restart = monitor->perform(DockerScanner::Action::restart, good);
    // A restart shows the same terminating state as a stop while it runs.
    EXPECT_EQ(monitor->containerState(good.id), KillState::terminating());
    // A running action is not dismissed.
    monitor->dismissContainerError(good.id);
    EXPECT_EQ(monitor->containerState(good.id), KillState::terminating());
    await(restart);
    EXPECT_EQ(monitor->containerState(good.id), std::nullopt);

    // The word is the action's name as it appears in the error text.
    for (const auto& [action, word] :
        {std::pair {DockerScanner::Action::restart, "restart"}, std::pair {DockerScanner::Action::stop, "stop"}}) {
        // On the second round the restart's error has not been dismissed. A new action runs all
        // the same and its own error takes the place of the old one.
        await(monitor->perform(action, bad));
        EXPECT_EQ(monitor->containerState(bad.id), KillState::failed(QStringLiteral("docker %1 failed").arg(word)));
    }
    monitor->dismissContainerError(bad.id);
    EXPECT_EQ(monitor->containerState(bad.id), std::nullopt);
    // Container actions are not logged, whether they succeed or fail.
    EXPECT_TRUE(monitor->recentActions().entries.isEmpty());
}

TEST(PortMonitorActionsTest, JumpSelectsTheAgentsTmuxPaneAndShowsFailures)
{
    Monitor monitor;
    const QString tmux = ToolPaths::find(Tool::Tmux).value_or(QString());
    if (tmux.isEmpty())
        GTEST_SKIP() << "tmux is not installed";
    // A socket in the temporary home gives the test its own tmux server, apart from one the user
    // may be running.
    const QString socket = monitor.home.file(QStringLiteral("tmux.sock"));
    // Returns the trimmed output, or an empty string when tmux fails, exits with an error or takes
    // over five seconds. An empty result therefore means failure below.
    const auto tmuxOutput = [&](const QStringList& arguments) {
        const auto result
            = ProcessRunner::run(tmux, QStringList {QStringLiteral("-S"), socket} + arguments, std::nullopt, 5s);
        return result && result->status == 0 ? QString::fromUtf8(result->output).trimmed() : QString();
    };
    // -d starts the session without a terminal, and -P with the format prints the new pane's id,
    // which the jump needs later.
    const QString first
        = tmuxOutput({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("t"),
            QStringLiteral("-P"), QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("sleep 600")});
    // Set before the first assertion, so the server is ended even when the test stops early.
    const auto stopServer = qScopeGuard([&] { tmuxOutput({QStringLiteral("kill-server")}); });
    ASSERT_FALSE(first.isEmpty());
    // Another window in front, split in two panes.
    const QString other = tmuxOutput({QStringLiteral("new-window"), QStringLiteral("-t"), QStringLiteral("t"),
        QStringLiteral("-P"), QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("sleep 600")});
    ASSERT_FALSE(other.isEmpty());
    // Each window has an active pane of its own, so splitting this one makes a pane that is active
    // but, once another window is in front, not the one in view.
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
            // Lines hold the window flag, the pane flag and the id. The first window's pane reads
            // "01 %0", the other window's older pane "10 %1" and the new one "11 %2"; only the
            // last matches, and dropping three characters leaves "%2".
            if (pane.startsWith(QLatin1String("11 ")))
                return pane.mid(3);
        }
        return QString();
    };
    // If the agent's pane were already in front, the final check would pass without any jump.
    ASSERT_NE(activePane(), first);

    AgentRow missing;
    missing.pid = 4242;
    // The server is running but has no such pane, so the failure is about the pane and not the
    // socket.
    missing.terminal = TerminalLocator::Tmux {socket, QStringLiteral("%999"), std::nullopt};
    await(monitor->jumpToTerminal(missing));
    EXPECT_EQ(monitor->agentState(missing), KillState::failed(QStringLiteral("Agent's tab not found")));

    // A row without a located terminal changes nothing.
    AgentRow unlocated = missing;
    unlocated.terminal.reset();
    // With the same pid and start second it shares the earlier error, which must be neither
    // cleared nor replaced.
    await(monitor->jumpToTerminal(unlocated));
    EXPECT_EQ(monitor->agentState(missing), KillState::failed(QStringLiteral("Agent's tab not found")));

    // The agent found again, opened from a notice: the jump succeeds and
    // clears the error.
    AgentRow found = missing;
    found.terminal = TerminalLocator::Tmux {socket, first, std::nullopt};
    // openAgent gets only the process key, so the monitor must already hold the row that knows the
    // terminal.
    monitor->setAgents({found});
    await(monitor->openAgent(found.member()));
    EXPECT_EQ(activePane(), first);
    // The pid and start second are those of the missing row, so this is the same entry that held
    // the error.
    EXPECT_EQ(monitor->agentState(found), std::nullopt);
}
