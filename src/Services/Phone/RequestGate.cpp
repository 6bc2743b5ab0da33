/*
 * Guards phone requests in two independent steps: admit() rejects repeated or out-of-date ones,
 * and count() limits their rate per target and overall. Both change the stored state only when
 * they let a request through, so a refused one does not lengthen the wait.
 */
#include "Services/Phone/RequestGate.h"

#include <cmath>

namespace pomarel {

namespace {

double seconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

bool isFresh(double ts, double now)
{
    // The distance counts both ways, so a timestamp too far ahead is stale too; NaN and infinity
    // are refused.
    return std::isfinite(ts) && std::fabs(now - ts) <= RequestGate::window;
}

} // namespace

std::optional<RequestGate::Refusal> RequestGate::admit(const QString& requestId, double ts, const QDateTime& now)
{
    const double nowSec = seconds(now);
    // Forget the ids whose requests could no longer pass as fresh anyway.
    seenRequests.removeIf([nowSec](const auto& entry) { return !isFresh(entry.value(), nowSec); });
    if (seenRequests.contains(requestId))
        return Refusal::duplicate;
    if (!isFresh(ts, nowSec))
        return Refusal::stale;
    seenRequests.insert(requestId, ts);
    return std::nullopt;
}

std::optional<RequestGate::Refusal> RequestGate::count(const QString& target, const QDateTime& now)
{
    recent.removeIf([&now](const QDateTime& date) { return date.msecsTo(now) >= qint64(window * 1000); });
    const auto last = lastPerTarget.constFind(target);
    // With an interval of 5, a request 4.9 s after the last is refused and one at 5.0 s passes.
    if (last != lastPerTarget.cend() && double(last->msecsTo(now)) / 1000.0 < perTargetInterval)
        return Refusal::rateLimited;
    if (recent.size() >= perMinute)
        return Refusal::rateLimited;
    recent.append(now);
    lastPerTarget.insert(target, now);
    return std::nullopt;
}

} // namespace pomarel
