#pragma once

#include "Model/Container.h"
#include "Model/ProcessGroup.h"
#include "Model/RowFlag.h"

#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// One process that listens on at least one TCP port, as the Ports tab shows it.
struct PortRow {
    qint32 pid = 0;
    // Command name of the process's first listening socket, "?" without one.
    QString name;
    // Distinct listening ports, ascending.
    QList<qint64> ports;
    std::optional<QString> commandLine;
    std::optional<QString> cwd;
    std::optional<QString> executablePath;
    std::optional<qint32> pgid;
    std::optional<double> cpuPercent;
    // Resident memory.
    std::optional<quint64> memoryBytes;
    ProcessGroup group = ProcessGroup::system;
    // The process runs under the current user's uid.
    bool isKillable = false;
    // Label of the agent whose process tree holds this process.
    std::optional<QString> owner;
    // Established connections on one of its listening ports.
    qint64 inboundConnections = 0;
    // Start time, seconds since 1970.
    std::optional<quint64> startSec;
    // Start time in clock ticks after boot: exact, so a stop signals only the
    // process the row showed, never one that took its pid within the second.
    std::optional<quint64> startTicks;
    RowFlags flags;
    std::optional<QString> gitBranch;
    // Last path component of the git repository's root.
    std::optional<QString> project;
    // The working folder relative to the repository root, when inside it.
    std::optional<QString> projectSubpath;
    std::optional<QString> projectRoot;
    std::optional<QString> framework;
    // Docker containers published through this process.
    QList<Container> containers;

    bool operator==(const PortRow&) const = default;
};

} // namespace pomarel
