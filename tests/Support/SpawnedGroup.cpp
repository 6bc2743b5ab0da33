#include "Support/SpawnedGroup.h"

#include "Platform/ProcFs.h"

#include <QFile>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pomarel::test {

SpawnedGroup::SpawnedGroup(const QStringList& argv, const QHash<QString, QString>& environment, Mode mode)
{
    std::vector<QByteArray> argBytes;
    for (const QString& arg : argv)
        argBytes.push_back(QFile::encodeName(arg));
    std::vector<char*> args;
    for (QByteArray& bytes : argBytes)
        args.push_back(bytes.data());
    args.push_back(nullptr);

    std::vector<QByteArray> envBytes;
    for (char** item = environ; *item; ++item) {
        const QByteArray entry(*item);
        const QString key = QString::fromUtf8(entry.left(entry.indexOf('=')));
        if (!environment.contains(key))
            envBytes.push_back(entry);
    }
    for (auto it = environment.begin(); it != environment.end(); ++it)
        envBytes.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());
    std::vector<char*> env;
    for (QByteArray& bytes : envBytes)
        env.push_back(bytes.data());
    env.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (mode == NewSession)
        flags |= POSIX_SPAWN_SETSID;
    else if (mode == NewGroup)
        flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributes, flags);
    m_wholeGroup = mode != SameGroup;
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), env.data()) == 0)
        m_pid = pid;
    posix_spawnattr_destroy(&attributes);
}

std::unique_ptr<SpawnedGroup> SpawnedGroup::withPid(pid_t pid, const QStringList& argv)
{
    // Free also as a process group id: the kernel hands out no pid that
    // still names a group.
    const auto isFree = [pid] {
        return ::kill(pid, 0) != 0 && errno == ESRCH && ::killpg(pid, 0) != 0 && errno == ESRCH;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Another fork on the computer may have taken the pid meanwhile (a
        // short-lived helper process, say): wait until it is free again.
        if (!QTest::qWaitFor(isFree, 5000))
            return nullptr;
        QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!last.open(QIODevice::ReadWrite))
            return nullptr;
        const pid_t before = pid_t(last.readAll().trimmed().toLong());
        if (!last.seek(0) || last.write(QByteArray::number(pid - 1)) < 0 || !last.flush())
            return nullptr;
        auto spawned = std::make_unique<SpawnedGroup>(argv);
        // Put the counter back where it was: left after the chosen pid, the
        // kernel would go on handing out the pids that tests running beside
        // this one have just seen end, and their processes would seem to
        // come back.
        if (before > pid && last.seek(0))
            last.write(QByteArray::number(before));
        last.close();
        if (spawned->pid() == pid)
            return spawned;
    }
    return nullptr;
}

void waitPastTick(quint64 startTicks)
{
    const long perSecond = sysconf(_SC_CLK_TCK);
    for (;;) {
        timespec now {};
        clock_gettime(CLOCK_BOOTTIME, &now);
        const quint64 ticks = quint64(now.tv_sec) * quint64(perSecond) + quint64(now.tv_nsec) / (1'000'000'000 / quint64(perSecond));
        if (ticks > startTicks)
            return;
        const timespec pause {0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
}

SpawnedGroup::~SpawnedGroup()
{
    kill();
}

void SpawnedGroup::kill()
{
    if (m_pid <= 0)
        return;
    if (m_wholeGroup) {
        ::killpg(m_pid, SIGKILL);
        ::killpg(m_pid, SIGCONT);
    } else {
        ::kill(m_pid, SIGKILL);
        ::kill(m_pid, SIGCONT);
    }
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_pid = -1;
}

char processState(pid_t pid)
{
    const auto stat = ProcFs::readStat(pid);
    return stat ? stat->state : 0;
}

bool isAlive(pid_t pid)
{
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

} // namespace pomarel::test
