#pragma once

#include "Model/ProcessEntry.h"
#include "Platform/ProcFs.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel::ProcessInspector {

// The environment variables that locate an agent's terminal.
extern const QSet<QString> terminalEnvironmentKeys;

// A process's argument list (the program name as element 0) and the
// requested environment variables that are set.
struct ProcessArguments {
    QStringList arguments;
    QHash<QString, QString> environment;

    friend bool operator==(const ProcessArguments&, const ProcessArguments&) = default;
};

// The process name from its stat record: the kernel command name, decoded as
// UTF-8 with invalid bytes replaced.
QString name(const ProcFs::Stat& stat);

// Builds a table entry from a stat record and the process's effective uid.
ProcessEntry entry(const ProcFs::Stat& stat, quint32 uid);
// Reads one process's entry now; nothing when it is gone.
std::optional<ProcessEntry> entry(qint32 pid);

// Reads the arguments of `pid`, and the variables named in `environmentKeys`
// from its environment when the process belongs to this user. Nothing when
// the process is gone, has no arguments (kernel threads, zombies) or cannot
// be read.
std::optional<ProcessArguments> processArguments(qint32 pid, const QSet<QString>& environmentKeys);

// Splits raw NUL-separated argument and environment blocks. An environment
// string without "=" is skipped; an empty string ends the environment; a
// later occurrence of a key overwrites an earlier one.
ProcessArguments parseProcessArguments(
    const QByteArray& cmdline, const QByteArray& environ, const QSet<QString>& environmentKeys);

// The pids of the members of process group `pgid`, in listing order.
QList<qint32> groupMembers(qint32 pgid);

} // namespace pomarel::ProcessInspector
