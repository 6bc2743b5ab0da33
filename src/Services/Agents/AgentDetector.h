#pragma once

#include "Model/AgentKind.h"
#include "Model/AgentProcess.h"
#include "Model/ProcessKey.h"
#include "Model/TerminalLocator.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pomarel {

class ProcessTable;

// Finds the running coding agents of one user in a process snapshot: decides
// each process's kind from its name (and only where that is not enough, its
// executable path and arguments), keeps only the outermost agent of each
// process tree, and gathers where each agent's terminal is. Stateless; what it
// learns of each process instance lives in a cache the caller keeps, so a
// process is classified once and an agent's details are read once in its
// lifetime; a process that starts another program in its place (exec keeps
// its pid and start time) is classified again. Runs off the main thread.
namespace AgentDetector {

// What the detector knows of each process instance, kept by the caller from
// one snapshot to the next. Its entries are decided again whenever the
// custom commands change.
struct Cache {
    // A process instance: pid and start second.
    using Key = ProcessKey;

    struct Resolved {
        // Empty when the process is not an agent. Decided again when the
        // process runs another program or takes another name.
        std::optional<AgentKind> kind;
        // The process's name and program image when `kind` was decided.
        QString name;
        quint64 imageMark = 0;
        // The process was seen running an earlier program (a shell that ran
        // `exec claude`): its start is not its program's.
        bool programReplaced = false;
        // False until the details below were gathered.
        bool detailsResolved = false;
        std::optional<QString> host;
        std::optional<QString> teamMember;
        std::optional<QString> tty;
        std::optional<TerminalLocator> terminal;
        std::optional<QString> orcaPaneKey;
        // With `programReplaced`: when the present program started, seconds
        // since 1970, where that can be told.
        std::optional<quint64> programStartSec;
    };

    // One entry per process of the user in the last snapshot.
    QHash<Key, Resolved> resolved;
    // The custom commands the entries were decided with.
    QStringList custom;
};

// How the detector reads a process beyond the snapshot. Each is called only
// when the cache cannot answer.
struct Readers {
    // The executable path of a pid.
    std::function<std::optional<QString>(qint32)> path;
    // The argument vector of a pid, program first; empty when unreadable.
    std::function<QStringList(qint32)> arguments;
    // The terminal variables of a pid's environment; empty when unreadable.
    std::function<QHash<QString, QString>(qint32)> environment;
    // The device name (without "/dev/") of a controlling terminal number.
    std::function<std::optional<QString>(quint32)> ttyName;
    // When a process's present program was already running, seconds since
    // 1970 (its earliest thread but the first); nothing when it cannot be
    // told. Asked only of agents that replaced an earlier program.
    std::function<std::optional<quint64>(qint32)> programStart;

    // The readers of the live system (/proc).
    static Readers live();
};

// The agents of user `currentUID` in `table`, outermost ones only, sorted by
// pid. `cache` is read and replaced; `custom` is the user's custom agent
// commands in the user's order.
QList<AgentProcess> agents(
    const ProcessTable& table, quint32 currentUID, Cache& cache, const Readers& readers, const QStringList& custom);

// The kind of a process named `name`. `path` and `arguments` are called at
// most once each, and only for names that do not decide alone.
std::optional<AgentKind> kind(const QString& name, const std::function<std::optional<QString>()>& path,
    const std::function<QStringList()>& arguments, const QStringList& custom);

// The agent-team member name from "--agent-id <name>@<team>", if any.
std::optional<QString> teamMember(const QStringList& arguments);

} // namespace AgentDetector
} // namespace pomarel
