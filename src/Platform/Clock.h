#pragma once

#include <QDateTime>
#include <cstdint>
#include <functional>

namespace pomarel {

// The two clocks the model reads, each replaceable so that tests and inert runs
// decide what time it is:
// - `now`: the wall clock, for dates, days and anything shown as a time;
// - `elapsedNs`: nanoseconds since boot that keep counting while the computer
//   is suspended (CLOCK_BOOTTIME), for intervals that must span a sleep.
struct Clock {
    std::function<QDateTime()> now;
    std::function<std::uint64_t()> elapsedNs;

    // The system's clocks.
    static Clock system();
    // The wall clock now, in UTC.
    static QDateTime systemNow();
    // CLOCK_BOOTTIME in nanoseconds.
    static std::uint64_t systemElapsedNs();
};

// Seconds from `from` to `to` (negative when `to` is earlier), as the model
// counts waited and worked time.
double secondsBetween(const QDateTime& from, const QDateTime& to);

} // namespace pomarel
