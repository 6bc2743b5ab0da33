/*
 * The controller pauses an agent by stopping its descendants, remembers them in a stored value,
 * and can resume or end them. The tests start real shells and sleeps, take a snapshot of the
 * process table, call the controller with it and read the process states back from the system.
 * Signals take effect a little later, so states are polled. The stored value links one controller
 * to the next: a new one reads it on construction and resumes what is still the same process,
 * which is why records carry a start time besides the pid.
 */
#include "Services/Processes/AgentController.h"

#include "Platform/ProcFs.h"
#include "Support/SpawnedGroup.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pomarel;
using namespace std::chrono_literals;
using test::SpawnedGroup;
using Member = AgentController::Member;

namespace {

// Where the tests keep "pausedMembers": the value and how often it was saved.
struct Store {
    // Undefined stands for a key that is not stored. The controller saves the same value to remove
    // the key, which the tests check with isUndefined().
    QJsonValue value {QJsonValue::Undefined};
    int saves = 0;
};

// Starts from the live environment and shortens the timing. The callbacks hold the bare pointer,
// so the store must outlive the controller and is declared before it in the tests. With a null
// pointer the live load and save functions stay in place.
AgentController::Environment environment(Store* store)
{
    AgentController::Environment env = AgentController::Environment::live();
    env.currentUID = quint32(::geteuid());
    // This is how long a stop waits for processes to end before it reports them as still running.
    env.gracePeriod = 800ms;
    env.pollInterval = 100ms;
    if (store) {
        env.loadPausedMembers = [store] { return store->value; };
        env.savePausedMembers = [store](const QJsonValue& value) {
            store->value = value;
            ++store->saves;
        };
    }
    return env;
}

// An agent: a shell with a nested shell and sleeps below it. On SIGUSR1 it
// starts one more sleep; `wait` returns when a trapped signal arrives.
struct AgentTree {
    // The shell has three descendants: a nested shell, that shell's sleep 300, and sleep 301. The
    // exit after sleep 300 keeps the nested shell from replacing itself with the sleep, which
    // would leave one process fewer. The loop around wait keeps the agent alive after a trap has
    // run.
    SpawnedGroup group {{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("trap '/bin/sleep 302 &' USR1; /bin/sh -c '/bin/sleep 300; exit 0' & "
                       "/bin/sleep 301 & while :; do wait; done")}};
    qint32 pid() const { return group.pid(); }

    // A snapshot once the agent has `count` descendants and all but the
    // nested shell run `sleep`. (A shell caught between vfork and exec cannot
    // stop until its child has exec'd, so the tests wait for a settled tree.)
    ProcessTable waitForDescendants(qsizetype count) const
    {
        ProcessTable table;
        test::eventually([&] {
            table = ProcessTable::snapshot();
            const QList<qint32> tree = table.descendants(pid());
            qsizetype sleeps = 0;
            // The pids come from the same snapshot, so each has an entry and the pointer can be
            // followed.
            for (const qint32 d : tree)
                sleeps += table.entry(d)->name == QLatin1String("sleep") ? 1 : 0;
            // One descendant is the nested shell, so a settled tree of 3 has 2 sleeps, and one of
            // 4 has 3.
            return tree.size() == count && sleeps == count - 1;
        });
        // If the tree does not settle in time, the last snapshot is returned all the same, so a
        // test that depends on the count has to check it.
        return table;
    }
};

// An empty list gives true, so the size of the tree has to be checked separately.
bool allInState(const QList<qint32>& pids, char state)
{
    for (const qint32 pid : pids) {
        if (test::processState(pid) != state)
            return false;
    }
    return true;
}

// "pid:state" of each process, for failure messages.
std::string states(const QList<qint32>& pids)
{
    std::string text;
    for (const qint32 pid : pids)
        text += std::to_string(pid) + ":" + test::processState(pid) + " ";
    return text;
}

// Any state other than T passes. It shows that nothing is held by a stop signal, not that a
// process is running at this moment.
bool noneStopped(const QList<qint32>& pids)
{
    for (const qint32 pid : pids) {
        if (test::processState(pid) == 'T')
            return false;
    }
    return true;
}

// The short form of a stored record, with the start second but without ticks and boot. Tests add
// or replace keys to get the other forms.
QJsonObject record(const ProcessEntry& e)
{
    return QJsonObject {{QStringLiteral("pid"), e.pid}, {QStringLiteral("start"), qint64(e.startSec)}};
}

} // namespace

TEST(AgentControllerTest, PauseFreezesEveryDescendantWhileTheAgentRuns)
{
    Store store;
    AgentController controller(environment(&store));
    AgentTree agent;
    const ProcessTable table = agent.waitForDescendants(3);
    const QList<qint32> tree = table.descendants(agent.pid());
    ASSERT_EQ(tree.size(), 3);

    controller.pause(agent.pid(), table);
    // A stop signal is delivered after the call has returned, so the state is polled instead of
    // read once.
    EXPECT_TRUE(test::eventually([&] { return allInState(tree, 'T'); }));
    EXPECT_NE(test::processState(agent.pid()), 'T');
    EXPECT_TRUE(controller.isPaused(agent.pid()));
    EXPECT_EQ(controller.paused().value(agent.pid()).size(), 3);

    // The stored form: one record per process, the pid and start second
    // readable, with the raw start ticks and the boot they belong to.
    ASSERT_TRUE(store.value.isArray());
    const QJsonArray stored = store.value.toArray();
    ASSERT_EQ(stored.size(), 3);
    for (const QJsonValue& item : stored) {
        const QJsonObject object = item.toObject();
        // Looking each stored pid up in the snapshot used for the pause shows that the records
        // carry that snapshot's start values.
        const ProcessEntry* entry = table.entry(object.value(QStringLiteral("pid")).toInt());
        ASSERT_TRUE(entry);
        EXPECT_EQ(quint64(object.value(QStringLiteral("start")).toInteger()), entry->startSec);
        EXPECT_EQ(quint64(object.value(QStringLiteral("ticks")).toInteger()), entry->startTicks);
        EXPECT_EQ(object.value(QStringLiteral("boot")).toString().toLatin1(), ProcFs::bootId());
    }

    // A child started while paused is frozen by the next reconcile; the first
    // pause's members stay recorded.
    ::kill(agent.pid(), SIGUSR1);
    // The signal makes the agent itself start another sleep. This works during the pause because
    // the agent is not among the stopped processes.
    const ProcessTable later = agent.waitForDescendants(4);
    const QList<qint32> grown = later.descendants(agent.pid());
    controller.reconcile(later, {agent.pid()});
    EXPECT_TRUE(test::eventually([&] { return allInState(grown, 'T'); }));
    // Three members from the first pause and the new sleep make four. Replacing the list instead
    // of adding to it would lose the first three, and resume would leave them stopped.
    EXPECT_EQ(controller.paused().value(agent.pid()).size(), 4);

    controller.resume(agent.pid());
    EXPECT_TRUE(test::eventually([&] { return noneStopped(grown); }));
    EXPECT_FALSE(controller.isPaused(agent.pid()));
    // With nobody paused the key is removed, not saved as an empty list.
    EXPECT_TRUE(store.value.isUndefined());
}

TEST(AgentControllerTest, ANewControllerResumesWhatAKilledOneLeftStopped)
{
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("pausedMembers.json"));
    AgentTree agent;
    const ProcessTable table = agent.waitForDescendants(3);
    const QList<qint32> tree = table.descendants(agent.pid());

    // Another process holds the first controller (its settings are a file),
    // pauses the agent and is then killed.
    const pid_t holder = ::fork();
    // The forked child must not return into the test runner, so its branch ends in an endless wait
    // and the parent ends it with SIGKILL. The controller's destructor does not run there, just as
    // after a crash, and nothing resumes the agent on the way out.
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        AgentController::Environment env = environment(nullptr);
        env.loadPausedMembers = [] { return QJsonValue(QJsonValue::Undefined); };
        env.savePausedMembers = [saved](const QJsonValue& value) {
            // QSaveFile writes to a temporary file and renames it on commit. The parent waits for
            // the final name to exist, so it cannot read a half-written list.
            QSaveFile file(saved);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(value.toArray()).toJson());
                file.commit();
            }
        };
        AgentController first(env);
        first.pause(agent.pid(), table);
        for (;;)
            ::pause();
    }
    const bool stopped = test::eventually([&] { return allInState(tree, 'T') && QFile::exists(saved); });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Asserted only after the holder has been killed and reaped, so a failure here leaves no
    // forked copy of the test behind.
    ASSERT_TRUE(stopped) << states(tree);
    // Stopped processes stay stopped when the one that stopped them dies, and this is the state
    // the second controller has to repair.
    EXPECT_TRUE(allInState(tree, 'T'));

    Store store;
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    store.value = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(store.value.toArray().size(), 3);
    // Constructing the controller is enough: it reads the stored records, continues the processes
    // that match and clears the key. No call to resume is made.
    AgentController second(environment(&store));
    EXPECT_TRUE(test::eventually([&] { return noneStopped(tree); })) << states(tree);
    EXPECT_TRUE(store.value.isUndefined());
    EXPECT_TRUE(second.paused().isEmpty());
}

TEST(AgentControllerTest, StoredRecordsMatchOnlyTheSameProcess)
{
    SpawnedGroup sleeper({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ProcessTable table;
    ASSERT_TRUE(test::eventually([&] {
        table = ProcessTable::snapshot();
        // Before its exec the child still has another name, so the snapshot is repeated until the
        // entry reads "sleep".
        return table.entry(sleeper.pid()) && table.entry(sleeper.pid())->name == QLatin1String("sleep");
    }));
    const ProcessEntry entry = *table.entry(sleeper.pid());
    const QString boot = QString::fromLatin1(ProcFs::bootId());
    // Takes the object by value, so the base record stays unchanged and each case differs from it
    // in one key.
    const auto with = [&](QJsonObject object, const QString& key, const QJsonValue& value) {
        object.insert(key, value);
        return object;
    };
    const QJsonObject exact
        = with(with(record(entry), QStringLiteral("ticks"), qint64(entry.startTicks)), QStringLiteral("boot"), boot);

    // The two results are independent. A well-formed list is used up even when no process matches,
    // while a malformed value is left as it was.
    struct Case {
        const char* name;
        QJsonValue stored;
        bool resumed;
        bool keyRemoved;
    };
    // With ticks and boot present those decide: a second that is off by 1 does not matter, ticks
    // that are off by 3 do, and ticks from another boot match nothing. With the short record the
    // start second decides, so 7 seconds off is another process. One malformed item, such as a pid
    // of "x" or a negative start, rejects the whole list, including the good record before it.
    const Case cases[] = {
        {"pid and start second", QJsonArray {record(entry)}, true, true},
        {"ticks, second drifted", QJsonArray {with(exact, QStringLiteral("start"), qint64(entry.startSec + 1))}, true,
            true},
        {"ticks differ", QJsonArray {with(exact, QStringLiteral("ticks"), qint64(entry.startTicks + 3))}, false, true},
        {"another boot", QJsonArray {with(exact, QStringLiteral("boot"), QStringLiteral("0000"))}, false, true},
        {"reused pid", QJsonArray {with(record(entry), QStringLiteral("start"), qint64(entry.startSec - 7))}, false,
            true},
        {"pid missing", QJsonArray {QJsonObject {{QStringLiteral("start"), qint64(entry.startSec)}}}, false, true},
        {"not a list of numbers", QJsonArray {record(entry), with(record(entry), QStringLiteral("pid"), "x")}, false,
            false},
        {"negative", QJsonArray {with(record(entry), QStringLiteral("start"), -1)}, false, false},
        {"not a list", QJsonValue(QStringLiteral("x")), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sleeper is reused, so each case stops it afresh and continues it at the end.
        ASSERT_EQ(::kill(sleeper.pid(), SIGSTOP), 0);
        ASSERT_TRUE(test::eventually([&] { return test::processState(sleeper.pid()) == 'T'; }));
        Store store;
        // The value must be in place before the controller is constructed, because that is when it
        // is read.
        store.value = c.stored;
        AgentController controller(environment(&store));
        if (c.resumed)
            EXPECT_TRUE(test::eventually([&] { return test::processState(sleeper.pid()) != 'T'; }));
        else
            EXPECT_EQ(test::processState(sleeper.pid()), 'T');
        EXPECT_EQ(store.value.isUndefined(), c.keyRemoved);
        ::kill(sleeper.pid(), SIGCONT);
    }
}

// The table is made up so that each child of the agent breaks a different rule, with one ordinary
// child for contrast. Only the sleeper is a real process of the test, and it would show at once if
// it were signalled.
TEST(AgentControllerTest, NeverSignalsProtectedForeignOrReusedProcesses)
{
    SpawnedGroup sleeper({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    const auto stat = ProcFs::readStat(sleeper.pid());
    ASSERT_TRUE(stat);
    const quint64 start = ProcFs::startSecFromTicks(stat->startTicks);
    const quint32 me = quint32(::geteuid());

    // Agent 900001 runs: pid 1; a stranger's process; "the application"
    // (900003, below its parent 900002); and the real sleeper, recorded with a
    // start second that it does not have (its pid was reused).
    const auto entry = [](qint32 pid, qint32 ppid, quint32 uid, quint64 startSec, const char* name) {
        ProcessEntry e;
        e.pid = pid;
        e.ppid = ppid;
        e.pgid = pid;
        e.uid = uid;
        e.startSec = startSec;
        e.name = QString::fromUtf8(name);
        return e;
    };
    // Pid 1 is listed as the agent's child to prove that it is left out because of its number. The
    // "other" entry has a foreign uid, and the sleeper has a start 7 seconds before its real one.
    const ProcessTable table(
        {entry(900001, 1, me, 10, "agent"), entry(1, 900001, me, 1, "init"), entry(900004, 900001, me + 1, 10, "other"),
            entry(900002, 900001, me, 10, "parent"), entry(900003, 900002, me, 10, "app"),
            entry(sleeper.pid(), 900001, me, start - 7, "sleep"), entry(900005, 900001, me, 10, "fine")},
        {});
    Store store;
    AgentController::Environment env = environment(&store);
    env.ownPid = 900003;
    AgentController controller(env);

    // The application's ancestors include the agent itself here.
    const QList<AgentController::StopTarget> targets = controller.stopTargets(900001, table);
    // The agent is missing from its own targets, since the path up from the application runs
    // 900003, 900002, 900001. The sleeper is still listed: the targets come from the table alone,
    // and the start time is compared with the live process only when a signal is due.
    EXPECT_EQ(targets,
        (QList<AgentController::StopTarget> {{Member {sleeper.pid(), start - 7}, QStringLiteral("sleep")},
            {Member {900005, 10}, QStringLiteral("fine")}}));

    controller.pause(900001, table);
    EXPECT_NE(test::processState(sleeper.pid()), 'T');
    EXPECT_TRUE(controller.isPaused(900001)); // paused, with nothing stopped
    EXPECT_TRUE(controller.paused().value(900001).isEmpty());
    EXPECT_TRUE(store.value.isUndefined());

    const QFuture<KillOutcome> stopped = controller.stop(900001, table, true);
    // Neither remaining target matches a live process, so there is nothing to wait for and the
    // stop counts as done. The sleeper survives even with the forced form.
    EXPECT_EQ(stopped.result(), KillOutcome::exited()); // nothing that matched was alive
    EXPECT_TRUE(test::isAlive(sleeper.pid()));
    EXPECT_FALSE(controller.isPaused(900001));
    // This pid is not in the table at all, which is reported differently from a process that has
    // already ended.
    EXPECT_EQ(controller.stop(424242, table, false).result(), KillOutcome::notFound());
}

TEST(AgentControllerTest, StopEndsAPausedTree)
{
    Store store;
    AgentController controller(environment(&store));
    AgentTree agent;
    const ProcessTable table = agent.waitForDescendants(3);
    const QList<qint32> tree = table.descendants(agent.pid());
    controller.pause(agent.pid(), table);
    ASSERT_TRUE(test::eventually([&] { return allInState(tree, 'T'); }));

    const QList<AgentController::StopTarget> targets = controller.stopTargets(agent.pid(), table);
    // The agent and its three descendants, with the agent first.
    ASSERT_EQ(targets.size(), 4);
    EXPECT_EQ(targets.first().member.pid, agent.pid());
    EXPECT_EQ(targets.first().name, QStringLiteral("sh"));

    // SIGTERM reaches the stopped processes once they are continued.
    EXPECT_EQ(controller.stop(agent.pid(), table, false).result(), KillOutcome::exited());
    // Stopping also ends the pause, so no record is left that a later controller would try to
    // resume.
    EXPECT_FALSE(controller.isPaused(agent.pid()));
    EXPECT_TRUE(store.value.isUndefined());
    for (const qint32 pid : tree)
        EXPECT_FALSE(test::isAlive(pid)) << pid;
}

// The subshell ignores SIGTERM and its sleep inherits that, so both outlive the 800 ms grace
// period. The plain stop reports them as still running, and the forced one ends them.
TEST(AgentControllerTest, StopReportsAProcessThatOutlivesTheGrace)
{
    AgentController controller(environment(nullptr));
    SpawnedGroup agent({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("(trap '' TERM; /bin/sleep 300; exit 0) & wait; exit 0")});
    ProcessTable table;
    ASSERT_TRUE(test::eventually([&] {
        table = ProcessTable::snapshot();
        // The subshell sets its trap before it starts the sleep, so once two descendants are
        // visible the signal is already being ignored.
        return table.descendants(agent.pid()).size() >= 2;
    }));
    EXPECT_EQ(controller.stop(agent.pid(), table, false).result(), KillOutcome::stillRunning());
    // The same snapshot serves again. Its records of pid and start time still identify the
    // survivors, even though the agent's shell may have ended in the first attempt.
    EXPECT_EQ(controller.stop(agent.pid(), table, true).result(), KillOutcome::exited());
}
