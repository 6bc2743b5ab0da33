#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// Guards the actions a phone may ask for: refuses a request id seen before or
// a request whose timestamp is more than a minute off, and limits how often
// one target and all targets together are acted on. A plain value owned by
// one main-thread owner.
struct RequestGate {
    enum class Refusal { duplicate, stale, rateLimited };

    // How far a request's timestamp may be from now, either way, in seconds.
    static constexpr double window = 60;

    double perTargetInterval = 0; // seconds between two counted requests for one target
    int perMinute = 0; // counted requests within the last 60 s, all targets together
    // The admitted request ids with their timestamps. An id is kept until its
    // timestamp has left the window, so a captured request cannot be replayed
    // while it would still pass as fresh.
    QHash<QString, double> seenRequests;
    QHash<QString, QDateTime> lastPerTarget;
    QList<QDateTime> recent; // the counted requests of the last 60 s

    RequestGate(double perTargetInterval, int perMinute)
        : perTargetInterval(perTargetInterval)
        , perMinute(perMinute)
    { }

    // Admits a request by id and timestamp (seconds since 1970): `duplicate`
    // for an id still remembered, `stale` for a timestamp more than 60 s from
    // now (or not a number). A refused request leaves no trace.
    std::optional<Refusal> admit(const QString& requestId, double ts, const QDateTime& now);
    // Counts a request for `target` against the limits: `rateLimited` when the
    // target was acted on less than `perTargetInterval` ago or `perMinute`
    // requests were counted in the last minute. A refusal uses no quota.
    std::optional<Refusal> count(const QString& target, const QDateTime& now);
};

} // namespace pomarel
