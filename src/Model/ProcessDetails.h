#pragma once

#include "Model/GitRepository.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// What is known of one process beyond the process table: where its program
// and working folder are, its arguments, memory and CPU time. Unreadable
// parts are absent or empty.
struct ProcessDetails {
    qint32 pid = 0;
    std::optional<qint32> ppid;
    std::optional<qint32> pgid;
    std::optional<quint32> uid;
    std::optional<QString> executablePath;
    std::optional<QString> cwd;
    // Full argument list including the program name.
    QStringList arguments;
    // Resident memory in bytes.
    std::optional<quint64> memoryBytes;
    // User plus system CPU time since the process started.
    std::optional<quint64> cpuTimeNs;
    // Monotonic time of the reading (not counting suspend).
    quint64 sampledAtNs = 0;
    // Filled in from the working folder by the caller (GitBranch::Cache).
    std::optional<QString> gitBranch;
    std::optional<GitRepository> repository;

    bool operator==(const ProcessDetails&) const = default;
};

} // namespace pomarel
