#include "Platform/Clock.h"

#include <time.h>

namespace pomarel {

Clock Clock::system()
{
    return Clock {&Clock::systemNow, &Clock::systemElapsedNs};
}

QDateTime Clock::systemNow()
{
    return QDateTime::currentDateTimeUtc();
}

std::uint64_t Clock::systemElapsedNs()
{
    timespec ts {};
    // CLOCK_BOOTTIME cannot fail on any kernel this runs on; fall back to the
    // monotonic clock all the same rather than report zero.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000'000u + std::uint64_t(ts.tv_nsec);
}

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace pomarel
