#pragma once

#include "Platform/Calendar.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace pomarel {

// Today's agent activity: agent-seconds of work and the most agents seen at
// once. Advanced at every agent update; read by team sharing. Not stored: a
// relaunch starts again from zero.
struct ActivityTracker {
    // Gaps between updates longer than this (a sleep, a stall) count nothing.
    static constexpr double maxGapSec = 30.0;

    QString day; // day key of the figures; empty at start
    double workingSec = 0;
    int agentsMax = 0;
    std::optional<QDateTime> last; // the previous update of `day`

    // One agent update at wall-clock `now` that saw `working` agents working
    // out of `total`. A new day starts the figures from zero; the interval
    // since the previous update counts once per working agent when it is
    // longer than 0 and at most `maxGapSec`.
    void advance(int working, int total, const QDateTime& now, const Calendar& calendar);

    // What team sharing reports for `dayKey`: whole working seconds and the
    // peak count when the figures are of that day, zero otherwise.
    struct Report {
        qint64 workingSec = 0;
        int agentsMax = 0;
        bool operator==(const Report&) const = default;
    };
    Report report(const QString& dayKey) const;

    bool operator==(const ActivityTracker&) const = default;
};

} // namespace pomarel
