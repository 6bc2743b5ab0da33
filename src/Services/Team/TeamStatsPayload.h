#pragma once

#include "Shared/JSONValue.h"

#include <QString>
#include <optional>

namespace pomarel {

struct ActivityTracker;
struct DayAggregate;
struct UsageSnapshot;

// What this computer shares with a team for one day: cost, tokens, the most
// agents at once, and the seconds agents waited and worked. Nothing else (no
// project, folder, agent, model, prompt or code) goes into it.
struct TeamStatsPayload {
    QString day;          // day key of the user's calendar
    double costUSD = 0;   // list-price cost, to whole cents
    qint64 tokens = 0;    // input + output + cache-write + cache-read
    qint64 agentsMax = 0; // the most agents present at once
    double waitingSec = 0; // whole seconds agents waited for the user
    double workingSec = 0; // whole agent-seconds of work

    bool operator==(const TeamStatsPayload&) const = default;

    // The record of the day in progress from today's usage (nothing before the
    // first usage read), the seconds waited today and the activity figures
    // (which count only when they are of `day`).
    static TeamStatsPayload make(
        const QString& day, const UsageSnapshot* usage, double waitedSec, const ActivityTracker& activity);
    // The final record of a finished day from its history record; the agent
    // figures, which history does not hold, repeat `lastSent`'s when that is
    // of the same day.
    static TeamStatsPayload make(const DayAggregate& record, const std::optional<TeamStatsPayload>& lastSent);

    // False when a figure is not a finite number; such a record is never sent.
    bool isFinite() const;

    // The six members; compact() is what an upload sends, nothing when a
    // figure is not finite.
    JSONValue toJson() const;
    std::optional<QByteArray> compact() const;
    // Pretty, sorted JSON for showing the record; empty when not finite.
    QString json() const;
    static std::optional<TeamStatsPayload> fromJson(const JSONValue& json);
};

} // namespace pomarel
