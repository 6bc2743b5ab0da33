/*
 * Turns the raw stat, command line and environment data of ProcFs into the program's own records.
 * The pid overload of entry() reads and then hands over to the one that only converts, and
 * processArguments() does the same with parseProcessArguments(), so the conversions work on data
 * already in hand. A process can end between two reads, which gives an empty result or leaves it
 * out of a list.
 */
#include "Services/Processes/ProcessInspector.h"

#include <unistd.h>

namespace pomarel::ProcessInspector {

const QSet<QString> terminalEnvironmentKeys {
    QStringLiteral("TERM_PROGRAM"),
    QStringLiteral("ORCA_TERMINAL_HANDLE"),
    QStringLiteral("ORCA_PANE_KEY"),
    QStringLiteral("ITERM_SESSION_ID"),
    QStringLiteral("TERM_SESSION_ID"),
    QStringLiteral("TMUX"),
    QStringLiteral("TMUX_PANE"),
    QStringLiteral("STY"),
    QStringLiteral("WINDOW"),
    QStringLiteral("ZELLIJ_SESSION_NAME"),
    QStringLiteral("ZELLIJ_PANE_ID"),
    QStringLiteral("WEZTERM_PANE"),
    QStringLiteral("KITTY_WINDOW_ID"),
    QStringLiteral("KITTY_LISTEN_ON"),
};

QString name(const ProcFs::Stat& stat)
{
    return QString::fromUtf8(stat.comm);
}

ProcessEntry entry(const ProcFs::Stat& stat, quint32 uid)
{
    ProcessEntry e;
    e.pid = stat.pid;
    e.ppid = stat.ppid;
    e.pgid = stat.pgid;
    e.uid = uid;
    e.name = name(stat);
    e.startSec = ProcFs::startSecFromTicks(stat.startTicks);
    e.startTicks = stat.startTicks;
    e.imageMark = stat.imageMark;
    // A session's id is the pid of the process that created it, so equality marks the leader.
    if (stat.session == stat.pid)
        e.flags |= ProcessEntry::SessionLeader;
    // Device number 0 means no controlling terminal, and ttyDevice then keeps its default.
    if (stat.ttyNr != 0) {
        e.flags |= ProcessEntry::ControllingTerminal;
        e.ttyDevice = quint32(stat.ttyNr);
    }
    return e;
}

std::optional<ProcessEntry> entry(qint32 pid)
{
    const auto stat = ProcFs::readStat(pid);
    if (!stat)
        return std::nullopt;
    // A second read after the stat: without an owner no entry is made, even though the stat
    // succeeded.
    const auto uid = ProcFs::uid(pid);
    if (!uid)
        return std::nullopt;
    return entry(*stat, *uid);
}

std::optional<ProcessArguments> processArguments(qint32 pid, const QSet<QString>& environmentKeys)
{
    const auto cmdline = ProcFs::readCmdline(pid);
    if (!cmdline || cmdline->isEmpty())
        return std::nullopt;
    QByteArray environ;
    if (!environmentKeys.isEmpty()) {
        // Only this user's processes: another user's environment is theirs.
        const auto uid = ProcFs::uid(pid);
        // An unreadable environment counts as empty, so the arguments are still returned.
        if (uid && *uid == ::getuid())
            environ = ProcFs::readEnviron(pid).value_or(QByteArray());
    }
    return parseProcessArguments(*cmdline, environ, environmentKeys);
}

ProcessArguments parseProcessArguments(
    const QByteArray& cmdline, const QByteArray& environ, const QSet<QString>& environmentKeys)
{
    ProcessArguments result;
    qsizetype at = 0;
    while (at < cmdline.size()) {
        qsizetype end = cmdline.indexOf('\0', at);
        // The last string may lack its NUL and then runs to the end of the block. Empty arguments
        // are kept: "a", NUL, NUL, "b" gives three elements, the middle one empty.
        if (end < 0)
            end = cmdline.size();
        result.arguments.append(QString::fromUtf8(cmdline.constData() + at, end - at));
        at = end + 1;
    }
    if (environmentKeys.isEmpty())
        return result;
    at = 0;
    while (at < environ.size()) {
        qsizetype end = environ.indexOf('\0', at);
        if (end < 0)
            end = environ.size();
        if (end == at)
            break;
        const QByteArrayView item(environ.constData() + at, end - at);
        const qsizetype equals = item.indexOf('=');
        // Above 0 rather than at least 0, so a string that starts with "=" and has no key is
        // skipped too. Only the first "=" splits: "A=b=c" gives "b=c" for A.
        if (equals > 0) {
            const QString key = QString::fromUtf8(item.first(equals));
            if (environmentKeys.contains(key))
                result.environment.insert(key, QString::fromUtf8(item.sliced(equals + 1)));
        }
        at = end + 1;
    }
    return result;
}

QList<qint32> groupMembers(qint32 pgid)
{
    QList<qint32> members;
    // Group ids are positive, so other values need no scan of the process list.
    if (pgid <= 0)
        return members;
    for (const qint32 pid : ProcFs::listPids()) {
        const auto stat = ProcFs::readStat(pid);
        if (stat && stat->pgid == pgid)
            members.append(pid);
    }
    return members;
}

} // namespace pomarel::ProcessInspector
