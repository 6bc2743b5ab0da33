#pragma once

namespace pomarel {

// Today's agent activity as team sync reports it.
struct ActivityTracker {
    // Seconds some agent worked today.
    double workingSecondsToday = 0;
    // The most agents that worked at the same time today.
    int peakConcurrent = 0;

    bool operator==(const ActivityTracker&) const = default;
};

} // namespace pomarel
