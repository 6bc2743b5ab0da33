#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/types.h>

namespace pomarel::test {

// A real process started in a process group of its own, for tests that need
// live processes in /proc. The destructor kills the whole group (waking
// stopped members first) and reaps the process, so nothing outlives the test.
class SpawnedGroup {
public:
    enum Mode { NewGroup, NewSession, SameGroup };
    // Starts `argv` (argv[0] an absolute path) with the test's environment
    // plus `environment`, as the leader of a new process group (or session),
    // or in the test's own group (then only that process is killed).
    explicit SpawnedGroup(
        const QStringList& argv, const QHash<QString, QString>& environment = {}, Mode mode = NewGroup);
    ~SpawnedGroup();
    SpawnedGroup(const SpawnedGroup&) = delete;
    SpawnedGroup& operator=(const SpawnedGroup&) = delete;

    // Starts `argv` as the constructor does, so that it gets `pid`, whose
    // process (and group) has ended and been reaped: the kernel is told to
    // hand out that pid next (/proc/sys/kernel/ns_last_pid, which needs root).
    // Nothing when that is not permitted, or the pid stays taken.
    static std::unique_ptr<SpawnedGroup> withPid(pid_t pid, const QStringList& argv);

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    // Kills the group now and reaps the leader.
    void kill();

private:
    pid_t m_pid = -1;
    bool m_wholeGroup = true;
};

// The state letter of `pid` from /proc/<pid>/stat ('S', 'T', 'Z', ...), or 0
// when the process is gone.
char processState(pid_t pid);
// Whether `pid` exists and has not ended (a zombie has ended).
bool isAlive(pid_t pid);
// Returns once the clock that process start times count (clock ticks after
// boot) has passed `startTicks`, so a process started afterwards has a later
// start tick.
void waitPastTick(quint64 startTicks);

// Polls `condition` (while running the Qt event loop) until it holds or
// `timeoutMs` passes; returns its last value. The default leaves room for a
// machine busy with other builds and tests: a condition that holds returns
// at once.
template <typename Condition> bool eventually(Condition condition, int timeoutMs = 20000);

} // namespace pomarel::test

#include <QDeadlineTimer>
#include <QTest>

template <typename Condition> bool pomarel::test::eventually(Condition condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}
