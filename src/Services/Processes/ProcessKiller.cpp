/*
 * Stops a process or its group in a fixed order: refuse forbidden targets, pin the target by a
 * handle, check its identity, signal, then wait for the exit. terminate() and forceKill() differ
 * only in the signal and waiting time they pass to send(). For a group, handles to the members are
 * collected before the signal, and the identities are read once more just before it. Failures come
 * back as a KillOutcome, so callers need no errno.
 */
#include "Services/Processes/ProcessKiller.h"

#include "Platform/ProcessHandle.h"
#include "Services/Processes/ProcessInspector.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace pomarel {

namespace {

// This file's texts, translated under the context "ProcessKiller".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(ProcessKiller)
};

// ESRCH means the process ended after the checks, so it gets the same outcome as a target that was
// gone from the start.
KillOutcome outcomeOfError(int error)
{
    switch (error) {
    case EPERM:
        return KillOutcome::notPermitted();
    case ESRCH:
        return KillOutcome::notFound();
    default:
        return KillOutcome::refused(QString::fromLocal8Bit(std::strerror(error)));
    }
}

} // namespace

KillOutcome ProcessKiller::terminate(qint32 pid, bool wholeGroup, std::optional<quint64> startTicks) const
{
    return send(SIGTERM, pid, wholeGroup, gracePeriod, startTicks);
}

KillOutcome ProcessKiller::forceKill(qint32 pid, bool wholeGroup, std::optional<quint64> startTicks) const
{
    return send(SIGKILL, pid, wholeGroup, std::chrono::seconds(1), startTicks);
}

std::optional<QString> ProcessKiller::refusal(qint32 pid, bool wholeGroup)
{
    // Besides init this stops 0 and negative values, which kill() would take as process groups or
    // as every process it may signal.
    if (pid <= 1)
        return Tr::tr("Can't stop a system process (PID %1)").arg(pid);
    if (pid == ::getpid())
        return Tr::tr("Pomarel can't stop itself from the list");
    if (wholeGroup) {
        const auto members = groupMembers(pid);
        if (const auto* refusal = std::get_if<GroupRefusal>(&members))
            return refusal->message;
    }
    return std::nullopt;
}

std::variant<QStringList, ProcessKiller::GroupRefusal> ProcessKiller::groupMembers(qint32 pid)
{
    const auto stat = ProcFs::readStat(pid);
    if (!stat)
        return GroupRefusal {Tr::tr("Can't read the process group")};
    const qint32 group = stat->pgid;
    // Signalling our own group would end Pomarel along with the target.
    if (group < 2 || group == ::getpgrp())
        return GroupRefusal {Tr::tr("Process group %1 is not safe to stop").arg(group)};
    QStringList members;
    for (const qint32 member : ProcessInspector::groupMembers(group)) {
        const auto memberStat = ProcFs::readStat(member);
        // A member that ended since the listing no longer needs stopping and does not block the
        // rest.
        if (!memberStat)
            continue;
        const QString name = ProcessInspector::name(*memberStat);
        // A session leader with a controlling terminal is taken for the terminal's shell. With PID
        // 500, session 500 and a terminal, the whole group is refused; a job started from that
        // shell has another session id and passes.
        if (memberStat->session == member && memberStat->ttyNr != 0) {
            return GroupRefusal {Tr::tr("The group contains a terminal shell (%1, PID %2) — stop processes one by one")
                                     .arg(name)
                                     .arg(member)};
        }
        members.append(QStringLiteral("%1 (%2)").arg(name, QString::number(member)));
    }
    return members;
}

KillOutcome ProcessKiller::send(
    int signal, qint32 pid, bool wholeGroup, std::chrono::milliseconds wait, std::optional<quint64> startTicks) const
{
    if (const auto why = refusal(pid, wholeGroup))
        return KillOutcome::refused(*why);

    // Pin the target and make sure the pid still names the process meant.
    auto target = ProcessHandle::open(pid);
    // Compared only after the handle is open: a check made before the pin could pass for one
    // process and the signal then reach its successor. Without startTicks, whichever process holds
    // the pid now is accepted.
    if (!target || (startTicks && target->startTicks() != *startTicks) || target->hasExited())
        return KillOutcome::notFound();

    std::vector<ProcessHandle> watched;
    int error = 0;
    if (wholeGroup) {
        // refusal() read the group by pid before the target was pinned, so the group of the pinned
        // process is checked again.
        const qint32 group = target->stat().pgid;
        if (group < 2 || group == ::getpgrp())
            return KillOutcome::refused(Tr::tr("Process group %1 is not safe to stop").arg(group));
        // Every member present now is watched, so the stop is only reported
        // done when all of them are gone.
        std::optional<quint64> leaderTicks;
        for (const qint32 member : ProcessInspector::groupMembers(group)) {
            auto handle = ProcessHandle::open(member);
            // The member may have ended, or its pid may now belong to a process in another group,
            // since the listing.
            if (!handle || handle->stat().pgid != group)
                continue;
            // The leader is the process whose pid equals the group id. It may have ended while the
            // others live on, and then its check below is skipped.
            if (member == group)
                leaderTicks = handle->startTicks();
            // The target is left out here because its own handle joins the list after the signal.
            if (member != pid)
                watched.push_back(std::move(*handle));
        }
        // Right before the signal: the target must still be the same process
        // in the same group, and so must the group's leader if it has one, so
        // that the group id cannot have passed to a new group.
        const auto targetNow = ProcFs::readStat(pid);
        if (!targetNow || targetNow->startTicks != target->startTicks() || targetNow->pgid != group
            || target->hasExited())
            return KillOutcome::notFound();
        if (leaderTicks) {
            const auto leaderNow = ProcFs::readStat(group);
            if (!leaderNow || leaderNow->startTicks != *leaderTicks || leaderNow->pgid != group)
                return KillOutcome::notFound();
        }
        // errno is read only on failure, as a successful call does not reset it.
        error = ::killpg(group, signal) == 0 ? 0 : errno;
    } else {
        error = target->signal(signal);
    }
    if (error != 0)
        return outcomeOfError(error);

    // Moved only now, since both branches above still use the target. A single process is thus
    // waited for in the same way as a group.
    watched.insert(watched.begin(), std::move(*target));
    // The time runs from after the signal, so a slow scan of the group does not shorten the wait.
    const auto deadline = ProcessHandle::now() + wait;
    return ProcessHandle::waitForExit(watched, deadline, pollInterval) ? KillOutcome::exited()
                                                                       : KillOutcome::stillRunning();
}

} // namespace pomarel
