#pragma once

#include "Model/KillOutcome.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <variant>

namespace pomarel {

// Stops a process, or a whole process group, with a signal and watches it for
// a bounded time. Refuses targets that must never be signalled from the list:
// system processes, Pomarel itself, its own process group, and a group that
// holds a terminal's shell.
//
// Every signal is preceded by a check that the pid still names the process
// the caller meant (its start time in clock ticks after boot, which tells
// apart processes started within the same second), and goes through a pid
// descriptor where the kernel has them, so a pid that was reused is never
// signalled.
//
// The operations block while they wait: run them off the main thread.
class ProcessKiller {
public:
    // Why a process group must not be stopped as a whole.
    struct GroupRefusal {
        QString message;
        friend bool operator==(const GroupRefusal&, const GroupRefusal&) = default;
    };

    // How long a terminating stop waits for the process to go.
    std::chrono::milliseconds gracePeriod {3000};
    // The pause between liveness checks while waiting (pid descriptors wake
    // the wait as soon as a process ends).
    std::chrono::milliseconds pollInterval {200};

    // SIGTERM, waiting up to `gracePeriod`. When `startTicks` is given, a pid
    // whose process started at another clock tick (ProcFs::Stat::startTicks)
    // is left alone (`notFound`). A process cannot outlive the boot, so within
    // one run of Pomarel the ticks name one process.
    KillOutcome terminate(qint32 pid, bool wholeGroup, std::optional<quint64> startTicks = std::nullopt) const;
    // SIGKILL, waiting up to 1 second.
    KillOutcome forceKill(qint32 pid, bool wholeGroup, std::optional<quint64> startTicks = std::nullopt) const;
    // The common body: signals the pid (or its group) and waits up to `wait`
    // for it, and for a group every member signalled, to be gone.
    KillOutcome send(int signal, qint32 pid, bool wholeGroup, std::chrono::milliseconds wait,
        std::optional<quint64> startTicks = std::nullopt) const;

    // Why `pid` must not be stopped; nothing when it may.
    static std::optional<QString> refusal(qint32 pid, bool wholeGroup);
    // The members of the pid's process group as "name (pid)", or why the group
    // must not be stopped as a whole.
    static std::variant<QStringList, GroupRefusal> groupMembers(qint32 pid);
};

} // namespace pomarel
