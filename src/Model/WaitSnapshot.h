#pragma once

#include "Model/ProcessKey.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace pomarel {

// Seconds an agent waited today, under the label it had.
struct WaitTotal {
    QString label;
    double seconds = 0;
    bool operator==(const WaitTotal&) const = default;
};

// An agent waiting now, since `since` (the start of its current wait).
struct WaitingAgent {
    ProcessKey member;
    QString label;
    QDateTime since;
    bool operator==(const WaitingAgent&) const = default;
};

// Who waits now, longest first, and today's waited seconds per agent.
struct WaitSnapshot {
    QList<WaitingAgent> queue;
    QHash<ProcessKey, WaitTotal> today;

    // All of today's waited seconds; 0 when nobody waited.
    double totalToday() const;
    // When each queued agent's wait began (the earliest, should one be queued twice).
    QHash<ProcessKey, QDateTime> starts() const;

    bool operator==(const WaitSnapshot&) const = default;
};

} // namespace pomarel
