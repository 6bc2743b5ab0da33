/*
 * Builds a day's record from usage totals and waits, and carries it to JSON bytes and back. The
 * constructor puts the usage rows in key order and hands the waits to setWaits, which keeps their
 * order and total in step. Encoding goes through toJson and decoding through fromJson, which gives
 * up on the whole record at the first required member that is missing or of the wrong type.
 * Reading takes row order and the stored wait total as they stand, without sorting or adding up
 * again.
 */
#include "Model/DayAggregate.h"

#include "Shared/JsonCoding.h"

#include <QJsonArray>
#include <algorithm>
#include <climits>

namespace pomarel {

DayAggregate::DayAggregate(QString day, const QHash<UsageKey, TokenUsage>& usage, QList<Wait> waits, bool complete)
    : day(std::move(day))
    , complete(complete)
{
    // A QHash iterates in no fixed order, so the keys are sorted first; without this the same
    // usage could give different rows and different bytes.
    QList<UsageKey> keys = usage.keys();
    std::sort(keys.begin(), keys.end());
    this->usage.reserve(keys.size());
    for (const UsageKey& key : std::as_const(keys)) {
        const TokenUsage& counts = usage[key];
        this->usage.append(Usage {key.project, key.agent, key.model, counts.input, counts.output, counts.cacheWrite,
            counts.cacheRead, counts.cost});
    }
    setWaits(std::move(waits));
}

void DayAggregate::setWaits(QList<Wait> rows)
{
    // The sort is stable so that equal waits keep the given order: 30, 90, 30 becomes 90, 30, 30
    // with the earlier 30 still ahead.
    std::stable_sort(rows.begin(), rows.end(), [](const Wait& a, const Wait& b) { return a.seconds > b.seconds; });
    waits = std::move(rows);
    // Starting again from 0 makes a second call replace the total instead of adding to it.
    waitTotalSec = 0;
    for (const Wait& wait : std::as_const(waits))
        waitTotalSec += wait.seconds;
}

// Added up from the rows on each call, so the result follows changes to them; a record without
// rows gives 0.
qint64 DayAggregate::tokens() const
{
    qint64 total = 0;
    for (const Usage& row : usage)
        total += row.input + row.output + row.cacheWrite + row.cacheRead;
    return total;
}

QJsonObject DayAggregate::toJson() const
{
    QJsonArray usageRows;
    for (const Usage& row : usage) {
        usageRows.append(QJsonObject {
            {QStringLiteral("project"), row.project},
            {QStringLiteral("agent"), row.agent},
            {QStringLiteral("model"), row.model},
            {QStringLiteral("input"), row.input},
            {QStringLiteral("output"), row.output},
            {QStringLiteral("cacheWrite"), row.cacheWrite},
            {QStringLiteral("cacheRead"), row.cacheRead},
            {QStringLiteral("costUSD"), row.costUSD},
        });
    }
    QJsonArray waitRows;
    for (const Wait& wait : waits) {
        QJsonObject row {{QStringLiteral("label"), wait.label}, {QStringLiteral("seconds"), wait.seconds}};
        // The two members are written together or not at all, because fromJson needs both to
        // rebuild the agent.
        if (wait.agent) {
            row.insert(QStringLiteral("pid"), wait.agent->pid);
            // QJsonValue has no unsigned 64-bit form, hence the cast to a signed number.
            row.insert(QStringLiteral("startSec"), qint64(wait.agent->startSec));
        }
        waitRows.append(row);
    }
    QJsonObject object {
        {QStringLiteral("version"), version},
        {QStringLiteral("day"), day},
        {QStringLiteral("usage"), usageRows},
        {QStringLiteral("waits"), waitRows},
        {QStringLiteral("waitTotalSec"), waitTotalSec},
        {QStringLiteral("complete"), complete},
    };
    if (waitsClock)
        object.insert(QStringLiteral("startClock"), waitsClock->toJson());
    return object;
}

namespace {

std::optional<double> number(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

// An empty string counts as present; a missing member or another type gives nothing.
std::optional<QString> text(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

std::optional<DayAggregate> DayAggregate::fromJson(const QJsonObject& object)
{
    DayAggregate record;
    const std::optional<qint64> version = JsonCoding::toInt64(object.value(QStringLiteral("version")));
    const std::optional<QString> day = text(object, "day");
    const QJsonValue usage = object.value(QStringLiteral("usage"));
    const QJsonValue waits = object.value(QStringLiteral("waits"));
    const std::optional<double> waitTotal = number(object, "waitTotalSec");
    const QJsonValue complete = object.value(QStringLiteral("complete"));
    // The version must fit an int because it is narrowed below. Its value is otherwise not
    // compared with anything, so a record of another version is read by the same rules.
    if (!version || *version < INT_MIN || *version > INT_MAX || !day || !usage.isArray() || !waits.isArray()
        || !waitTotal || !complete.isBool())
        return std::nullopt;
    record.version = int(*version);
    record.day = *day;
    // The total is not checked against the wait rows read below.
    record.waitTotalSec = *waitTotal;
    record.complete = complete.toBool();
    record.waitsClock = StartClock::fromJson(object.value(QStringLiteral("startClock")));

    const QJsonArray usageRows = usage.toArray();
    for (const QJsonValue& element : usageRows) {
        // One bad row rejects the whole record, so a caller never gets a day with just some of its
        // rows.
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject row = element.toObject();
        const std::optional<QString> project = text(row, "project");
        const std::optional<QString> agent = text(row, "agent");
        const std::optional<QString> model = text(row, "model");
        const std::optional<qint64> input = JsonCoding::toInt64(row.value(QStringLiteral("input")));
        const std::optional<qint64> output = JsonCoding::toInt64(row.value(QStringLiteral("output")));
        const std::optional<qint64> cacheWrite = JsonCoding::toInt64(row.value(QStringLiteral("cacheWrite")));
        const std::optional<qint64> cacheRead = JsonCoding::toInt64(row.value(QStringLiteral("cacheRead")));
        const std::optional<double> cost = number(row, "costUSD");
        if (!project || !agent || !model || !input || !output || !cacheWrite || !cacheRead || !cost)
            return std::nullopt;
        record.usage.append(Usage {*project, *agent, *model, *input, *output, *cacheWrite, *cacheRead, *cost});
    }
    const QJsonArray waitRows = waits.toArray();
    for (const QJsonValue& element : waitRows) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject row = element.toObject();
        const std::optional<QString> label = text(row, "label");
        const std::optional<double> seconds = number(row, "seconds");
        if (!label || !seconds)
            return std::nullopt;
        // The agent is optional: a row without it, or with one unreadable,
        // is the agent's label alone.
        const std::optional<qint64> pid = JsonCoding::toInt64(row.value(QStringLiteral("pid")));
        const std::optional<qint64> startSec = JsonCoding::toInt64(row.value(QStringLiteral("startSec")));
        std::optional<ProcessKey> agent;
        // The bounds come before the casts: a larger pid would not fit 32 bits, and a negative
        // start would turn into a huge unsigned number. A row with pid 0, or with a pid but no
        // startSec, keeps its label and seconds and has no agent.
        if (pid && startSec && *pid > 0 && *pid <= INT_MAX && *startSec >= 0)
            agent = ProcessKey {qint32(*pid), quint64(*startSec)};
        record.waits.append(Wait {*label, *seconds, agent});
    }
    return record;
}

std::optional<QByteArray> DayAggregate::encoded() const
{
    // QJsonObject keeps its members sorted by key, so the compact text has
    // them in ascending order.
    return JsonCoding::encode(toJson());
}

std::optional<DayAggregate> DayAggregate::decode(const QByteArray& bytes)
{
    const std::optional<QJsonValue> value = JsonCoding::decode(bytes);
    // Valid JSON with another top level, such as an array, is refused as well.
    if (!value || !value->isObject())
        return std::nullopt;
    return fromJson(value->toObject());
}

} // namespace pomarel
