#pragma once

#include "Model/KillOutcome.h"
#include "Model/ProcessKey.h"
#include "Services/Processes/ProcessTable.h"

#include <QFuture>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>

namespace pomarel {

// Pauses, resumes and stops a coding agent together with the processes it
// started. Pausing freezes every descendant (SIGSTOP) while the agent itself
// keeps running; resuming continues them; stopping terminates the agent and
// its tree and reports whether it went away.
//
// The paused processes are written to the settings ("pausedMembers") after
// every change, so processes frozen by a run that ended abruptly are thawed
// when the next controller is created.
//
// Every signal is preceded by a check that the pid still names the recorded
// process (same start time) and goes through a pid descriptor, so a reused pid
// is never signalled. Only processes of `currentUID` are ever signalled, never
// Pomarel itself or any of its ancestors.
//
// Lives on the main thread; `stop` does its waiting in the background.
class AgentController {
public:
    // An agent process, or a process paused on an agent's behalf.
    using Member = ProcessKey;

    struct Environment {
        // The user whose processes may be signalled.
        quint32 currentUID = 0;
        // This application's pid (its ancestors are protected as well).
        qint32 ownPid = 0;
        // Reads and writes the stored "pausedMembers" value. Load gives
        // undefined when the key is absent; save with undefined removes the
        // key. Without them nothing is persisted.
        std::function<QJsonValue()> loadPausedMembers;
        std::function<void(const QJsonValue&)> savePausedMembers;
        // How long a terminating stop waits (a forced one waits 1 second).
        std::chrono::milliseconds gracePeriod {3000};
        std::chrono::milliseconds pollInterval {200};

        // This process's real uid and pid, nothing persisted, 3 s of grace.
        static Environment live();
    };

    struct StopTarget {
        Member member;
        QString name;
        friend bool operator==(const StopTarget&, const StopTarget&) = default;
    };

    // Thaws what an earlier run left stopped (see "pausedMembers").
    explicit AgentController(Environment environment);
    AgentController(const AgentController&) = delete;
    AgentController& operator=(const AgentController&) = delete;

    // For each paused agent, the processes stopped on its behalf; an agent
    // with an entry counts as paused even when its set is empty.
    const QHash<qint32, QSet<Member>>& paused() const { return m_paused; }
    bool isPaused(qint32 agentPid) const { return m_paused.contains(agentPid); }
    quint32 currentUID() const { return m_environment.currentUID; }
    std::chrono::milliseconds gracePeriod() const { return m_environment.gracePeriod; }

    // Stops the agent's descendants and records them (added to what an earlier
    // pause recorded). The agent itself is never stopped, nor are the
    // processes of `program`: under a launcher they run the agent's own
    // program (their descendants are the agent's children and are stopped).
    // The program is kept with the pause for the pauses that follow.
    void pause(qint32 agentPid, const ProcessTable& table, const QSet<qint32>& program = {});
    // Continues the recorded processes and forgets the agent.
    void resume(qint32 agentPid);
    void resumeAll();
    // Pauses again the paused agents that are still alive (freezing children
    // started since) and resumes the ones that are gone.
    void reconcile(const ProcessTable& table, const QSet<qint32>& livePids);

    // The processes a stop would signal, in signalling order, with their names
    // ("?" when the table has none).
    QList<StopTarget> stopTargets(qint32 agentPid, const ProcessTable& table) const;
    // Terminates the agent and its descendants (SIGKILL when `force`),
    // continues its paused processes so they can act on the signal, forgets
    // the pause, and waits up to the grace period (1 s when forced) in the
    // background. `notFound` when there was nothing to signal; otherwise
    // `exited` or `stillRunning`.
    QFuture<KillOutcome> stop(qint32 agentPid, const ProcessTable& table, bool force);

private:
    struct Target {
        Member member;
        quint64 startTicks = 0;
    };

    QList<Target> signalTargets(qint32 agentPid, const ProcessTable& table, bool includeAgent) const;
    void continueMembers(const QSet<Member>& members);
    void persist();
    void resumeOrphans();

    Environment m_environment;
    QHash<qint32, QSet<Member>> m_paused;
    // Per paused agent, the processes of its own program (never stopped).
    QHash<qint32, QSet<qint32>> m_program;
    // Raw start ticks of the recorded members, stored beside them so a later
    // run can match them exactly.
    QHash<Member, quint64> m_startTicks;
};

} // namespace pomarel
