/*
 * Stops real child processes and checks the outcome reported for each way a stop can go: refused,
 * ended, still running, not found or not permitted. Most tests start a small shell or sleep, wait
 * until its process tree has the expected shape, then call the killer with shortened waits. Start
 * ticks passed along with a pid tell a process from a later one with the same number. Children are
 * left uncollected on purpose in places, so a zombie has to count as ended.
 */
#include "Services/Processes/ProcessKiller.h"

#include "Model/KillState.h"
#include "Platform/ProcFs.h"
#include "Services/Processes/ProcessRunner.h"
#include "Services/Processes/ProcessTable.h"
#include "Support/SpawnedGroup.h"

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pomarel;
using namespace std::chrono_literals;
using test::SpawnedGroup;

namespace {

const QString sh = QStringLiteral("/bin/sh");

// Allows 600 ms for a process to end, looked at every 100 ms, so tests that expect a process to
// survive stay short.
ProcessKiller quickKiller()
{
    ProcessKiller killer;
    killer.gracePeriod = 600ms;
    killer.pollInterval = 100ms;
    return killer;
}

// The single child of `pid` once it is there.
qint32 onlyChild(qint32 pid)
{
    // Stays 0 if the wait runs out or if there is more than one child, so callers must check for
    // 0.
    qint32 child = 0;
    test::eventually([&] {
        const auto kids = ProcessTable::snapshot().children.value(pid);
        child = kids.size() == 1 ? kids.first() : 0;
        return child != 0;
    });
    return child;
}

// Gives 0 when the process can't be read, which callers that need a real start time must rule out.
quint64 ticksOf(qint32 pid)
{
    const auto stat = ProcFs::readStat(pid);
    return stat ? stat->startTicks : 0;
}

} // namespace

TEST(ProcessKillerTest, RefusesWhatMustNotBeStopped)
{
    // Kept in the test's own process group, so a group stop aimed at it would also hit the test
    // program. That is why the expected message names getpgrp().
    SpawnedGroup sameGroup({QStringLiteral("/bin/sleep"), QStringLiteral("300")}, {}, SpawnedGroup::SameGroup);
    // A pid above the system's limit never names a process (a pid of an ended
    // process could be handed to another test's process meanwhile).
    QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
    ASSERT_TRUE(pidMax.open(QIODevice::ReadOnly));
    const pid_t gonePid = pid_t(pidMax.readAll().trimmed().toInt() + 1);

    struct Case {
        qint32 pid;
        bool wholeGroup;
        QString text;
    };
    const Case cases[] = {
        {0, false, QStringLiteral("Can't stop a system process (PID 0)")},
        {1, true, QStringLiteral("Can't stop a system process (PID 1)")},
        {::getpid(), false, QStringLiteral("Pomarel can't stop itself from the list")},
        {sameGroup.pid(), true, QStringLiteral("Process group %1 is not safe to stop").arg(::getpgrp())},
        {gonePid, true, QStringLiteral("Can't read the process group")},
    };
    const ProcessKiller killer = quickKiller();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        // The refusal is asked for directly and then through a stop, so both must give the same
        // words.
        EXPECT_EQ(ProcessKiller::refusal(c.pid, c.wholeGroup), c.text);
        EXPECT_EQ(killer.terminate(c.pid, c.wholeGroup), KillOutcome::refused(c.text));
    }
    // Shows that the refused group stop sent nothing that ended the child.
    EXPECT_TRUE(test::isAlive(sameGroup.pid()));
    // Alone, the process in Pomarel's group may be stopped.
    EXPECT_FALSE(ProcessKiller::refusal(sameGroup.pid(), false));
    // A vanished pid alone is simply not found.
    EXPECT_EQ(killer.terminate(gonePid, false), KillOutcome::notFound());
}

TEST(ProcessKillerTest, TerminateAndForceKill)
{
    const ProcessKiller killer = quickKiller();
    // Ends at once; stays a zombie because nobody reaps it yet, and counts as gone.
    SpawnedGroup sleeper({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    EXPECT_EQ(killer.terminate(sleeper.pid(), false, ticksOf(sleeper.pid())), KillOutcome::exited());
    EXPECT_EQ(test::processState(sleeper.pid()), 'Z');

    // An ignored signal stays ignored across exec, so the inner sleep survives SIGTERM as well and
    // the shell keeps waiting for it.
    SpawnedGroup stubborn({sh, QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; sleep 300; exit 0")});
    // The child sleep appears after the trap has been set, so waiting for it ensures that SIGTERM
    // is already ignored.
    ASSERT_NE(onlyChild(stubborn.pid()), 0);
    EXPECT_EQ(killer.terminate(stubborn.pid(), false), KillOutcome::stillRunning());
    EXPECT_EQ(KillState::after(killer.terminate(stubborn.pid(), false)), KillState::needsForce());
    EXPECT_EQ(killer.forceKill(stubborn.pid(), false), KillOutcome::exited());
}

TEST(ProcessKillerTest, ReusedPidIsNeverSignalled)
{
    const ProcessKiller killer = quickKiller();
    const QStringList sleep {QStringLiteral("/bin/sleep"), QStringLiteral("300")};
    // The caller recorded a process that had this pid earlier and ended; the
    // kernel handed the pid to a new process within the same second.
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto earlier = std::make_unique<SpawnedGroup>(sleep);
        const qint32 pid = earlier->pid();
        const quint64 ticks = ticksOf(pid);
        ASSERT_GT(ticks, 0u);
        // Without this wait the newcomer could start in the same tick as the earlier process, and
        // the two could not be told apart.
        test::waitPastTick(ticks);
        // Ends the earlier process and frees its pid for the newcomer.
        earlier.reset();
        const std::unique_ptr<SpawnedGroup> newcomer = SpawnedGroup::withPid(pid, sleep);
        if (!newcomer)
            GTEST_SKIP() << "cannot choose the next pid here (needs root)";
        // The case needs equal start seconds but different ticks: a comparison by whole seconds
        // would take the newcomer for the recorded process.
        if (ProcFs::startSecFromTicks(ticksOf(pid)) != ProcFs::startSecFromTicks(ticks))
            continue; // a second ended in between: not the case this test is about
        // The old ticks must stop both the single and the group form before a signal is sent; the
        // newcomer is checked to be alive just below.
        EXPECT_EQ(killer.forceKill(pid, false, ticks), KillOutcome::notFound());
        EXPECT_EQ(killer.forceKill(pid, true, ticks), KillOutcome::notFound());
        EXPECT_TRUE(test::isAlive(pid));
        // With the newcomer's own ticks the same call goes through, so the earlier answers came
        // from the mismatch and not from the pid.
        EXPECT_EQ(killer.forceKill(pid, false, ticksOf(pid)), KillOutcome::exited());
        return;
    }
    FAIL() << "no pid was reused within one second";
}

TEST(ProcessKillerTest, GroupStopWaitsForEveryMember)
{
    const ProcessKiller killer = quickKiller();
    // The leader ends on SIGTERM; the background member ignores it.
    SpawnedGroup group(
        {sh, QStringLiteral("-c"), QStringLiteral("(trap '' TERM; /bin/sleep 300; exit 0) & /bin/sleep 300; exit 0")});
    // Three descendants are the subshell, its sleep and the leader's sleep. With the leader itself
    // the group has the four members expected below.
    ASSERT_TRUE(test::eventually([&] { return ProcessTable::snapshot().descendants(group.pid()).size() >= 3; }));
    const auto members = ProcessKiller::groupMembers(group.pid());
    ASSERT_TRUE(std::holds_alternative<QStringList>(members));
    EXPECT_EQ(std::get<QStringList>(members).size(), 4);
    EXPECT_TRUE(std::get<QStringList>(members).contains(QStringLiteral("sh (%1)").arg(group.pid())));

    // The leader has ended by now, but the subshell and its sleep ignore SIGTERM, so the group as
    // a whole is still running.
    EXPECT_EQ(killer.terminate(group.pid(), true), KillOutcome::stillRunning());
    EXPECT_EQ(test::processState(group.pid()), 'Z');
    EXPECT_EQ(killer.forceKill(group.pid(), true), KillOutcome::notFound()); // the leader is gone
}

TEST(ProcessKillerTest, GroupStopEndsWhenAllMembersAreGone)
{
    const ProcessKiller killer = quickKiller();
    SpawnedGroup group({sh, QStringLiteral("-c"), QStringLiteral("/bin/sleep 300 & /bin/sleep 300; exit 0")});
    // Waits for both sleeps, so the stop meets the full group and not a shell that is still
    // starting its children.
    ASSERT_TRUE(test::eventually([&] { return ProcessTable::snapshot().descendants(group.pid()).size() >= 2; }));
    EXPECT_EQ(killer.terminate(group.pid(), true), KillOutcome::exited());
    EXPECT_TRUE(ProcessTable::snapshot().descendants(group.pid()).isEmpty());
}

TEST(ProcessKillerTest, GroupWithATerminalShellIsRefused)
{
    const auto tmux = QStringLiteral("/usr/bin/tmux");
    if (!QFile::exists(tmux))
        GTEST_SKIP() << "tmux is not installed";
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("sock"));
    // Prepending the socket first and "-S" second makes the arguments begin "-S <socket>". The
    // private socket keeps this server apart from any tmux the user is running.
    const auto tmuxRun = [&](QStringList args) {
        args.prepend(socket);
        args.prepend(QStringLiteral("-S"));
        return ProcessRunner::run(tmux, args, std::nullopt, 10s);
    };
    // Reading /dev/null as the configuration keeps the user's own settings out of the test.
    ASSERT_TRUE(tmuxRun({QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
        QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("t"), sh}));
    const auto shown = tmuxRun({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"),
        QStringLiteral("t"), QStringLiteral("#{pane_pid}")});
    const qint32 shell = shown ? shown->output.trimmed().toInt() : 0;
    // Until it has started the shell, the pane's process is still tmux.
    test::eventually([&] {
        const auto stat = ProcFs::readStat(shell);
        return stat && stat->comm == "sh";
    });
    const auto members = ProcessKiller::groupMembers(shell);
    const auto refusal = ProcessKiller::refusal(shell, true);
    const auto alone = ProcessKiller::refusal(shell, false);
    // The answers are gathered before the server is stopped and asserted after it, because a
    // failing ASSERT returns at once and would leave the server running.
    tmuxRun({QStringLiteral("kill-server")});
    ASSERT_GT(shell, 1);
    ASSERT_TRUE(std::holds_alternative<ProcessKiller::GroupRefusal>(members));
    const QString text
        = QStringLiteral("The group contains a terminal shell (sh, PID %1) — stop processes one by one").arg(shell);
    EXPECT_EQ(std::get<ProcessKiller::GroupRefusal>(members).message, text);
    EXPECT_EQ(refusal, text);
    EXPECT_FALSE(alone);
}

TEST(ProcessKillerTest, AnotherUsersProcessIsNotPermitted)
{
    EXPECT_EQ(KillState::after(KillOutcome::notPermitted()),
        KillState::failed(QStringLiteral("Not permitted to stop this process")));
    if (::geteuid() != 0) {
        // Signal 0 only asks whether a signal could be sent.
        for (const ProcessEntry& e : ProcessTable::snapshot().entries) {
            if (e.pid > 1 && e.uid != ::geteuid()) {
                EXPECT_EQ(quickKiller().send(0, e.pid, false, 0ms), KillOutcome::notPermitted());
                return;
            }
        }
        GTEST_SKIP() << "no process of another user";
    }
    // As root: a child that became another user tries to signal this process.
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once the user id is given up, the process may no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The child reports through its exit code: 0 for the expected outcome, 1 for another one,
        // 2 if it could not change user. It leaves with _exit so that it does not run the test
        // program's exit handlers or go on with further tests.
        const KillOutcome outcome = quickKiller().send(0, self, false, 0ms);
        ::_exit(outcome == KillOutcome::notPermitted() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child exited by itself and was not ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
