/*
 * Builds the record of one day's figures that a team receives, and converts it to and from JSON.
 * One make() works from live usage and activity, the other from the stored history of a finished
 * day; both round money to cents and times to whole seconds, so small changes give equal records.
 * The same JSON object serves the upload, the display text and the saved sync state, which
 * fromJson() reads back.
 */
#include "Services/Team/TeamStatsPayload.h"

#include "Model/DayAggregate.h"
#include "Model/UsageSnapshot.h"
#include "Services/Team/ActivityTracker.h"

#include <cmath>

namespace pomarel {

namespace {

// Scales, rounds and scales back: 12.345678 becomes 1234.5678, then 1235, then 12.35.
double cents(double dollars)
{
    return std::round(dollars * 100) / 100;
}

// Tries a whole number first and a fraction second, so a figure written as 3 is read as well as
// 3.5.
std::optional<double> number(const JSONValue& json, QStringView key)
{
    const std::optional<JSONValue> value = json[key];
    if (!value)
        return std::nullopt;
    if (const std::optional<qint64> whole = value->intValue())
        return double(*whole);
    return value->doubleValue();
}

} // namespace

TeamStatsPayload TeamStatsPayload::make(
    const QString& day, const UsageSnapshot* usage, double waitedSec, const ActivityTracker& activity)
{
    TeamStatsPayload payload;
    payload.day = day;
    double cost = 0;
    if (usage) {
        for (const TokenUsage& entry : usage->byKey) {
            payload.tokens += entry.tokens();
            cost += entry.cost;
        }
    }
    // Rounded once, after the sum: three entries of 0.004 give 0.01, where rounding them one by
    // one would give 0.
    payload.costUSD = cents(cost);
    // Activity left over from another day is not counted; the two agent figures then stay 0.
    if (activity.day == day) {
        payload.agentsMax = activity.agentsMax;
        payload.workingSec = std::round(activity.workingSec);
    }
    payload.waitingSec = std::round(waitedSec);
    return payload;
}

TeamStatsPayload TeamStatsPayload::make(const DayAggregate& record, const std::optional<TeamStatsPayload>& lastSent)
{
    TeamStatsPayload payload;
    payload.day = record.day;
    double cost = 0;
    for (const DayAggregate::Usage& row : record.usage)
        cost += row.costUSD;
    payload.costUSD = cents(cost);
    payload.tokens = record.tokens();
    payload.waitingSec = std::round(record.waitTotalSec);
    // With nothing sent for this day before, the agent figures stay 0.
    if (lastSent && lastSent->day == record.day) {
        payload.agentsMax = lastSent->agentsMax;
        payload.workingSec = lastSent->workingSec;
    }
    return payload;
}

bool TeamStatsPayload::isFinite() const
{
    return std::isfinite(costUSD) && std::isfinite(waitingSec) && std::isfinite(workingSec);
}

JSONValue TeamStatsPayload::toJson() const
{
    return JSONValue::Object {
        {QStringLiteral("day"), day},
        {QStringLiteral("costUSD"), costUSD},
        {QStringLiteral("tokens"), tokens},
        {QStringLiteral("agentsMax"), agentsMax},
        {QStringLiteral("waitingSec"), waitingSec},
        {QStringLiteral("workingSec"), workingSec},
    };
}

std::optional<QByteArray> TeamStatsPayload::compact() const
{
    return toJson().encoded();
}

QString TeamStatsPayload::json() const
{
    return QString::fromUtf8(toJson().encoded(JSONValue::Format::Pretty).value_or(QByteArray()));
}

std::optional<TeamStatsPayload> TeamStatsPayload::fromJson(const JSONValue& json)
{
    TeamStatsPayload payload;
    std::optional<QString> day = json.stringMember(u"day");
    const std::optional<JSONValue> tokens = json[u"tokens"];
    const std::optional<JSONValue> agentsMax = json[u"agentsMax"];
    const std::optional<double> cost = number(json, u"costUSD");
    const std::optional<double> waiting = number(json, u"waitingSec");
    const std::optional<double> working = number(json, u"workingSec");
    // All six members must be there with the right type, or the whole record is rejected; the
    // dereferences below rely on this test.
    if (!day || !tokens || !tokens->intValue() || !agentsMax || !agentsMax->intValue() || !cost || !waiting
        || !working)
        return std::nullopt;
    payload.day = std::move(*day);
    payload.costUSD = *cost;
    payload.tokens = *tokens->intValue();
    payload.agentsMax = *agentsMax->intValue();
    payload.waitingSec = *waiting;
    payload.workingSec = *working;
    return payload;
}

} // namespace pomarel
