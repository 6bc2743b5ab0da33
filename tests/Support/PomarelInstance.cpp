/*
 * Finds a running copy by the pid on the first line of its lock file and ends it with signals,
 * polling the process's stat entry to learn when it is gone.
 */
#include "Support/PomarelInstance.h"

#include "Platform/ProcFs.h"
#include "Support/TempHome.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <csignal>

namespace pomarel::test::PomarelInstance {

std::optional<qint32> running(const TempHome& home)
{
    QFile lock(home.file(QStringLiteral("run/pomarel/instance.lock")));
    if (!lock.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint32 pid = lock.readLine().trimmed().toInt(&ok);
    // kill() treats 0 and negative pids as groups of processes, so they are refused here. A lock
    // left behind by a dead process has no stat entry and counts as none running.
    return ok && pid > 1 && ProcFs::readStat(pid) ? std::optional<qint32>(pid) : std::nullopt;
}

void end(qint32 pid)
{
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    const QDeadlineTimer deadline(20000);
    while (ProcFs::readStat(pid)) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            return;
        }
        QThread::msleep(20);
    }
}

} // namespace pomarel::test::PomarelInstance
