#pragma once

#include "Model/PortRow.h"

#include <QStringList>

namespace pomarel {

// A stop of a port process that waits for the user's confirmation. It holds a
// copy of the row taken when it was asked for, so the process that is stopped
// is the one the user saw (its pid and start second), whatever the list does
// in between.
struct PendingKill {
    PortRow row;
    // SIGKILL rather than SIGTERM.
    bool force = false;
    // Signal the row's whole process group.
    bool wholeGroup = false;
    // The group's processes, each "name (pid)"; empty unless wholeGroup.
    QStringList members;

    // "Send SIGTERM to vite (PID 4242)?", "Send SIGKILL to the process group of node?"
    QString title() const;
    // The group's members, or why a single process is confirmed at all.
    QString message() const;
};

} // namespace pomarel
