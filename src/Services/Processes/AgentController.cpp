/*
 * Signals the process trees of agents and keeps a record of what it has frozen. The targets come
 * from a process table, are filtered by user and protected pids, and are then reopened and matched
 * by start time just before each signal. Pause, resume and stop all update the in-memory records
 * first and then call persist, which writes the complete set of frozen processes to the settings.
 * The constructor reads that set back and continues whatever still matches, before any new pause
 * can replace it.
 */
#include "Services/Processes/AgentController.h"

#include "Platform/BackgroundTask.h"
#include "Platform/ProcFs.h"
#include "Platform/ProcessHandle.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcAgentController, "pomarel.agents")

namespace pomarel {

namespace {

const QString keyPid = QStringLiteral("pid");
const QString keyStart = QStringLiteral("start");
const QString keyTicks = QStringLiteral("ticks");
const QString keyBoot = QStringLiteral("boot");

// Opens `member` when its pid still names the same process: the same start
// ticks when they are known (exact within this boot), else the same second.
std::optional<ProcessHandle> openMember(const AgentController::Member& member, std::optional<quint64> startTicks)
{
    // The handle is opened before its start is compared, so the check and a later signal through
    // it concern the same process.
    auto handle = ProcessHandle::open(member.pid);
    if (!handle)
        return std::nullopt;
    const bool same = startTicks ? handle->startTicks() == *startTicks : handle->startSec() == member.startSec;
    if (!same)
        return std::nullopt;
    return handle;
}

// A JSON number that is a whole, non-negative integer.
std::optional<quint64> unsignedValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast, because converting a double that does not fit an
    // integer is undefined. The upper bound is 2^53, up to which a double holds every whole number
    // exactly; 12.5 fails the last test, since it casts to 12.
    if (number < 0 || number > 9007199254740992.0 || number != double(quint64(number)))
        return std::nullopt;
    return quint64(number);
}

} // namespace

AgentController::Environment AgentController::Environment::live()
{
    Environment environment;
    environment.currentUID = quint32(::getuid());
    environment.ownPid = qint32(::getpid());
    return environment;
}

AgentController::AgentController(Environment environment)
    : m_environment(std::move(environment))
{
    resumeOrphans();
}

QList<AgentController::Target> AgentController::signalTargets(
    qint32 agentPid, const ProcessTable& table, bool includeAgent) const
{
    // Seeding with the own pid and its ancestors matters when the application was itself started
    // from within an agent's tree: it would then be among the descendants and could freeze or end
    // itself.
    QSet<qint32> protectedPids {m_environment.ownPid};
    for (const qint32 ancestor : table.ancestors(m_environment.ownPid))
        protectedPids.insert(ancestor);

    // The agent, when included, comes first and its descendants follow breadth-first, so parents
    // are signalled before their children.
    QList<qint32> candidates;
    if (includeAgent)
        candidates.append(agentPid);
    candidates.append(table.descendants(agentPid));

    QList<Target> targets;
    for (const qint32 pid : candidates) {
        if (pid < 2 || protectedPids.contains(pid))
            continue;
        const ProcessEntry* entry = table.entry(pid);
        if (!entry || entry->uid != m_environment.currentUID)
            continue;
        targets.append(Target {Member {pid, entry->startSec}, entry->startTicks});
    }
    return targets;
}

void AgentController::pause(qint32 agentPid, const ProcessTable& table, const QSet<qint32>& program)
{
    // Starting from the earlier record keeps processes frozen by a previous pause, even if they no
    // longer appear below the agent in this table.
    QSet<Member> members = m_paused.value(agentPid);
    // An empty `program` leaves the stored one in place; reconcile relies on this, as it pauses
    // again without passing one.
    if (!program.isEmpty())
        m_program.insert(agentPid, program);
    const QSet<qint32> spared = m_program.value(agentPid);
    for (const Target& target : signalTargets(agentPid, table, false)) {
        if (spared.contains(target.member.pid))
            continue;
        const auto handle = openMember(target.member, target.startTicks);
        // Only processes that accepted the stop are recorded, so a resume does not continue ones
        // this controller failed to freeze.
        if (handle && handle->signal(SIGSTOP) == 0) {
            members.insert(target.member);
            m_startTicks.insert(target.member, handle->startTicks());
        }
    }
    // Stored even when nothing was frozen, because the entry itself marks the agent as paused and
    // lets reconcile catch children that start later.
    m_paused.insert(agentPid, members);
    persist();
}

void AgentController::continueMembers(const QSet<Member>& members)
{
    for (const Member& member : members) {
        // A member without recorded ticks is matched by its start second instead.
        const auto ticks = m_startTicks.constFind(member);
        const auto handle
            = openMember(member, ticks == m_startTicks.constEnd() ? std::nullopt : std::optional<quint64>(*ticks));
        if (handle)
            handle->signal(SIGCONT);
    }
}

void AgentController::resume(qint32 agentPid)
{
    m_program.remove(agentPid);
    // The order matters: continuing needs the start ticks, and persist erases the ticks of members
    // that no longer belong to an agent.
    const QSet<Member> members = m_paused.take(agentPid);
    continueMembers(members);
    persist();
}

void AgentController::resumeAll()
{
    // The keys are copied first because resume removes entries from the map being walked.
    const QList<qint32> agents = m_paused.keys();
    for (const qint32 agentPid : agents)
        resume(agentPid);
}

void AgentController::reconcile(const ProcessTable& table, const QSet<qint32>& livePids)
{
    const QList<qint32> agents = m_paused.keys();
    for (const qint32 agentPid : agents) {
        if (livePids.contains(agentPid))
            pause(agentPid, table);
        else
            resume(agentPid);
    }
}

QList<AgentController::StopTarget> AgentController::stopTargets(qint32 agentPid, const ProcessTable& table) const
{
    QList<StopTarget> result;
    for (const Target& target : signalTargets(agentPid, table, true)) {
        const ProcessEntry* entry = table.entry(target.member.pid);
        result.append(StopTarget {target.member, entry ? entry->name : QStringLiteral("?")});
    }
    return result;
}

QFuture<KillOutcome> AgentController::stop(qint32 agentPid, const ProcessTable& table, bool force)
{
    const QList<Target> targets = signalTargets(agentPid, table, true);
    if (targets.isEmpty())
        return QtFuture::makeReadyFuture(KillOutcome::notFound());

    const int signal = force ? SIGKILL : SIGTERM;
    // Shared ownership keeps the opened handles alive until the background wait has finished,
    // after this method has returned.
    auto watched = std::make_shared<std::vector<ProcessHandle>>();
    for (const Target& target : targets) {
        auto handle = openMember(target.member, target.startTicks);
        if (!handle)
            continue;
        // Frozen processes are signalled before they are continued below, so SIGTERM is already
        // pending when they wake and they get no chance to carry on working first.
        handle->signal(signal);
        watched->push_back(std::move(*handle));
    }

    // A stopped process must run to act on the termination signal.
    continueMembers(m_paused.take(agentPid));
    m_program.remove(agentPid);
    persist();

    const auto wait = force ? std::chrono::milliseconds(1000) : m_environment.gracePeriod;
    // The deadline is fixed before the task is handed over, so any delay in starting it counts
    // towards the wait. With the default settings a plain stop has 3000 ms, checked at intervals
    // of 200 ms.
    const auto deadline = ProcessHandle::now() + wait;
    const auto pollInterval = m_environment.pollInterval;
    return runInBackground([watched, deadline, pollInterval] {
        return ProcessHandle::waitForExit(*watched, deadline, pollInterval) ? KillOutcome::exited()
                                                                           : KillOutcome::stillRunning();
    });
}

void AgentController::persist()
{
    // Uniting the sets stores a process once even when it is recorded for two agents, for example
    // when one agent runs below another.
    QSet<Member> all;
    for (const QSet<Member>& members : std::as_const(m_paused))
        all.unite(members);
    // Keep start ticks only for members still recorded.
    for (auto it = m_startTicks.begin(); it != m_startTicks.end();) {
        if (all.contains(it.key()))
            ++it;
        else
            it = m_startTicks.erase(it);
    }
    if (!m_environment.savePausedMembers)
        return;
    if (all.isEmpty()) {
        m_environment.savePausedMembers(QJsonValue(QJsonValue::Undefined));
        return;
    }
    QList<Member> sorted(all.begin(), all.end());
    // A set has no dependable order; sorting makes equal contents produce the same stored list.
    std::sort(sorted.begin(), sorted.end());
    const QString boot = QString::fromLatin1(ProcFs::bootId());
    QJsonArray list;
    for (const Member& member : sorted) {
        QJsonObject record {{keyPid, qint64(member.pid)}, {keyStart, qint64(member.startSec)}};
        const auto ticks = m_startTicks.constFind(member);
        // Start ticks count from boot, so they are stored only together with the boot id that
        // gives them meaning.
        if (ticks != m_startTicks.constEnd() && !boot.isEmpty()) {
            record.insert(keyTicks, qint64(*ticks));
            record.insert(keyBoot, boot);
        }
        list.append(record);
    }
    m_environment.savePausedMembers(list);
}

void AgentController::resumeOrphans()
{
    if (!m_environment.loadPausedMembers || !m_environment.savePausedMembers)
        return;
    const QJsonValue stored = m_environment.loadPausedMembers();
    if (!stored.isArray())
        return;

    struct Record {
        std::optional<quint64> pid, start, ticks;
        QString boot;
    };
    // Every record is parsed before the first signal is sent, so one unreadable item means that
    // nothing is continued and the stored value is not cleared here.
    QList<Record> records;
    for (const QJsonValue& item : stored.toArray()) {
        if (!item.isObject()) {
            qCWarning(lcAgentController) << "Stored paused processes are not readable; left as they are";
            return;
        }
        const QJsonObject object = item.toObject();
        Record record;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == keyBoot) {
                if (!it.value().isString()) {
                    qCWarning(lcAgentController) << "Stored paused processes are not readable; left as they are";
                    return;
                }
                record.boot = it.value().toString();
                continue;
            }
            // This also applies to keys that are not recognised: a value that is not a whole
            // number rejects the entire list, whereas an unknown key with a valid number is
            // ignored.
            const auto number = unsignedValue(it.value());
            if (!number) {
                qCWarning(lcAgentController) << "Stored paused processes are not readable; left as they are";
                return;
            }
            if (it.key() == keyPid)
                record.pid = number;
            else if (it.key() == keyStart)
                record.start = number;
            else if (it.key() == keyTicks)
                record.ticks = number;
        }
        records.append(record);
    }

    const QString boot = QString::fromLatin1(ProcFs::bootId());
    for (const Record& record : std::as_const(records)) {
        // A record lacking its pid or start is skipped on its own, without rejecting the others.
        // The upper limit keeps the narrowing to qint32 below from yielding a different pid.
        if (!record.pid || !record.start || *record.pid > quint64(INT32_MAX))
            continue;
        const Member member {qint32(*record.pid), *record.start};
        // Stays empty for a record without a boot id, even if it has ticks, so the match falls
        // back to the start second.
        std::optional<quint64> ticks;
        if (!record.boot.isEmpty()) {
            // A process of another boot cannot be running any more.
            if (record.boot != boot)
                continue;
            ticks = record.ticks;
        }
        if (const auto handle = openMember(member, ticks))
            handle->signal(SIGCONT);
    }
    // Cleared only after the loop: if the run ends midway, the list is still there for the next
    // start, and a repeated SIGCONT does not stop a process that is already running.
    m_environment.savePausedMembers(QJsonValue(QJsonValue::Undefined));
}

} // namespace pomarel
