#pragma once

#include "Model/ProcessKey.h"

#include <QString>
#include <QtGlobal>

namespace pomarel {

// One process as a snapshot of the process table saw it.
struct ProcessEntry {
    // Flag bits kept in `flags`, with the meanings the rest of Pomarel tests for.
    static constexpr quint32 SessionLeader = 0x20;
    static constexpr quint32 ControllingTerminal = 0x80;
    // `ttyDevice` when the process has no controlling terminal.
    static constexpr quint32 NoDevice = 0xFFFFFFFFu;

    qint32 pid = 0;
    // Parent's pid; 1 for a shared Codex app-server.
    qint32 ppid = 0;
    qint32 pgid = 0;
    // Effective user id.
    quint32 uid = 0;
    // The kernel's command name (at most 15 characters on Linux).
    QString name;
    // Start time in whole seconds since 1970; with `pid` it identifies the
    // process across pid reuse.
    quint64 startSec = 0;
    // SessionLeader and ControllingTerminal, derived from the process's
    // session id and terminal.
    quint32 flags = 0;
    // Device number of the controlling terminal, or NoDevice.
    quint32 ttyDevice = NoDevice;
    // The raw start time in clock ticks after boot: exact within one boot,
    // where `startSec` may drift by a second between runs.
    quint64 startTicks = 0;
    // Changes when the process starts another program in its place (exec),
    // which keeps its pid and start time; 0 when not known.
    quint64 imageMark = 0;

    ProcessKey key() const { return ProcessKey {pid, startSec}; }
    bool isSessionLeader() const { return flags & SessionLeader; }
    bool hasControllingTerminal() const { return flags & ControllingTerminal; }

    friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

} // namespace pomarel
