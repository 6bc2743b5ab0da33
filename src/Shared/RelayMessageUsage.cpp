/*
 * Reads and writes the usage-history request and its answer as keyed records, and builds the
 * answer from raw daily figures. answer() labels the series, asks a callback for the figures of
 * one day after another, turns dollars and counts into whole numbers, then drops projects until
 * the encoded message fits the budget or returns a refusal. Rows and projects travel as arrays
 * without keys, so value() and fromValue() must agree on the order of the elements. A malformed
 * array marks the shared RecordReader as failed, while an absent one only leaves its field empty.
 */
#include "Platform/Calendar.h"
#include "Shared/RelayMessage.h"
#include "Shared/TextMeasure.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pomarel {

void RelayMessage::GetUsageHistory::write(RecordWriter& out) const
{
    out.set(u"requestId", requestId);
    out.set(u"days", days);
    out.set(u"ts", ts);
}

RelayMessage::GetUsageHistory RelayMessage::GetUsageHistory::read(RecordReader& in)
{
    GetUsageHistory made;
    made.requestId = in.string(u"requestId");
    made.days = in.integer(u"days");
    made.ts = in.number(u"ts");
    return made;
}

void RelayMessage::UsageHistory::Series::write(RecordWriter& out) const
{
    out.setOptional(u"name", name);
    out.setOptional(u"other", other);
}

RelayMessage::UsageHistory::Series RelayMessage::UsageHistory::Series::read(RecordReader& in)
{
    Series made;
    made.name = in.optionalString(u"name");
    made.other = in.optionalFlag(u"other");
    return made;
}

namespace {

JSONValue integerArray(const QList<qint64>& numbers)
{
    JSONValue::Array array;
    array.reserve(std::size_t(numbers.size()));
    for (qint64 number : numbers)
        array.emplace_back(number);
    return JSONValue(std::move(array));
}

// All or nothing: one element that is not an integer rejects the list, since skipping it would
// shift the later numbers to the wrong series. An empty array is valid and gives an empty list.
std::optional<QList<qint64>> integers(const JSONValue& value)
{
    const JSONValue::Array* array = value.arrayValue();
    if (!array)
        return std::nullopt;
    QList<qint64> numbers;
    numbers.reserve(qsizetype(array->size()));
    for (const JSONValue& element : *array) {
        const std::optional<qint64> number = RecordReader::toInteger(element);
        if (!number)
            return std::nullopt;
        numbers.append(*number);
    }
    return numbers;
}

// Rows and projects: arrays read element by element.
template <typename T> std::optional<QList<T>> arrayForms(RecordReader& in, QStringView key)
{
    const std::optional<JSONValue> member = in.member(key);
    // A missing key and an explicit null both count as not sent and leave the reader's state
    // alone. A member of another type, or one bad element, fails the whole read.
    if (!member || member->isNull())
        return std::nullopt;
    const JSONValue::Array* array = member->arrayValue();
    if (!array) {
        in.fail();
        return std::nullopt;
    }
    QList<T> made;
    for (const JSONValue& element : *array) {
        std::optional<T> one = T::fromValue(element);
        if (!one) {
            in.fail();
            return std::nullopt;
        }
        made.append(std::move(*one));
    }
    return made;
}

template <typename T> JSONValue arrayForms(const QList<T>& list)
{
    JSONValue::Array array;
    array.reserve(std::size_t(list.size()));
    for (const T& one : list)
        array.push_back(one.value());
    return JSONValue(std::move(array));
}

} // namespace

// fromValue() picks the fields by index, so this order is the format: date, waited seconds, cost,
// tokens.
JSONValue RelayMessage::UsageHistory::Row::value() const
{
    return JSONValue(
        JSONValue::Array {JSONValue(date), JSONValue(waitedSec), integerArray(cost), integerArray(tokens)});
}

std::optional<RelayMessage::UsageHistory::Row> RelayMessage::UsageHistory::Row::fromValue(const JSONValue& value)
{
    const JSONValue::Array* fields = value.arrayValue();
    // Longer arrays pass and the extra elements are ignored, so a field can be appended without
    // breaking this reader, but not inserted in between.
    if (!fields || fields->size() < 4)
        return std::nullopt;
    const auto date = (*fields)[0].stringValue();
    const auto waited = RecordReader::toInteger((*fields)[1]);
    auto cost = integers((*fields)[2]);
    auto tokens = integers((*fields)[3]);
    if (!date || !waited || !cost || !tokens)
        return std::nullopt;
    return Row {*date, *waited, std::move(*cost), std::move(*tokens)};
}

JSONValue RelayMessage::UsageHistory::Project::value() const
{
    return JSONValue(JSONValue::Array {JSONValue(name), JSONValue(costCents), JSONValue(tokens)});
}

std::optional<RelayMessage::UsageHistory::Project> RelayMessage::UsageHistory::Project::fromValue(
    const JSONValue& value)
{
    const JSONValue::Array* fields = value.arrayValue();
    if (!fields || fields->size() < 3)
        return std::nullopt;
    const auto name = (*fields)[0].stringValue();
    const auto cents = RecordReader::toInteger((*fields)[1]);
    const auto tokens = RecordReader::toInteger((*fields)[2]);
    if (!name || !cents || !tokens)
        return std::nullopt;
    return Project {*name, *cents, *tokens};
}

void RelayMessage::UsageHistory::write(RecordWriter& out) const
{
    out.set(u"requestId", requestId);
    out.set(u"days", days);
    out.setOptional(u"error", error);
    out.setOptional(u"today", today);
    out.set(u"ts", ts);
    out.setOptionalRecords(u"costSeries", costSeries);
    out.setOptionalRecords(u"tokenSeries", tokenSeries);
    // An empty list that is set is still written, as an empty array. Only an unset one leaves the
    // key out, and read() turns that back into an unset field.
    if (rows)
        out.set(u"rows", arrayForms(*rows));
    if (projects)
        out.set(u"projects", arrayForms(*projects));
}

RelayMessage::UsageHistory RelayMessage::UsageHistory::read(RecordReader& in)
{
    UsageHistory made;
    made.requestId = in.string(u"requestId");
    made.days = in.integer(u"days");
    made.error = in.optionalString(u"error");
    made.today = in.optionalString(u"today");
    made.ts = in.number(u"ts");
    made.costSeries = in.optionalRecords<Series>(u"costSeries");
    made.tokenSeries = in.optionalRecords<Series>(u"tokenSeries");
    made.rows = arrayForms<Row>(in, u"rows");
    made.projects = arrayForms<Project>(in, u"projects");
    return made;
}

// Leaves today, series, rows and projects unset, so write() omits their keys and the answer stays
// small.
RelayMessage::UsageHistory RelayMessage::UsageHistory::refusal(
    const QString& requestId, qint64 days, const QString& error, double ts)
{
    UsageHistory made;
    made.requestId = requestId;
    made.days = days;
    made.error = error;
    made.ts = finiteOrZero(ts);
    return made;
}

// The keys run from the oldest day to today: with days = 3 on 10 May they are those of 8, 9 and 10
// May. Zero or fewer days give an empty list. Stepping on QDate rather than by 24 hours keeps a
// day of 23 or 25 hours from being skipped or repeated.
QStringList RelayMessage::UsageHistory::dayKeys(const QDateTime& now, const Calendar& calendar, qint64 days)
{
    const QDate today = calendar.date(now);
    QStringList keys;
    for (qint64 back = days - 1; back >= 0; --back)
        keys.append(Calendar::dayKey(today.addDays(-back)));
    return keys;
}

qint64 RelayMessage::UsageHistory::wholeAmount(double value)
{
    // The finite test is needed because converting NaN or infinity to qint64 is undefined; cap
    // then bounds what is rounded.
    if (!std::isfinite(value) || value <= 0)
        return 0;
    return qint64(std::round(std::min(value, cap)));
}

// Splits a day's dollars into whole cents that add up to the rounded total. For 0.104, 0.104 and
// 0.102 dollars the cents are 10.4, 10.4 and 10.2, in total 31; the floors make 30, and the cent
// left over goes to the first, giving 11, 10, 10. Rounding each amount alone would lose that cent.
QList<qint64> RelayMessage::UsageHistory::centsSplit(const QList<double>& dollars)
{
    QList<double> cents;
    // An unusable amount becomes 0 but keeps its place, so the result matches the series by index.
    for (double amount : dollars)
        cents.append(std::isfinite(amount) && amount > 0 ? std::min(amount * 100, cap) : 0.0);
    const double total = std::round(std::accumulate(cents.begin(), cents.end(), 0.0));
    QList<qint64> whole;
    for (double amount : cents)
        whole.append(qint64(std::floor(amount)));
    // Less than one cent per amount was cut off, so the rounded remainder is at most the number of
    // amounts and one pass of the last loop hands it out.
    qint64 left = qint64(total) - std::accumulate(whole.begin(), whole.end(), qint64(0));
    // The largest fractions first, the earlier series first among equals.
    QList<qsizetype> order(cents.size());
    // Indices are sorted instead of amounts, so cents and whole stay in series order.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&](qsizetype a, qsizetype b) { return cents[a] - std::floor(cents[a]) > cents[b] - std::floor(cents[b]); });
    for (qsizetype i = 0; i < order.size() && left > 0; ++i, --left)
        ++whole[order[i]];
    return whole;
}

// Rounds one amount on its own, without a total to match: 1.006 dollars become 101 cents.
qint64 RelayMessage::UsageHistory::cents(double dollars)
{
    if (!std::isfinite(dollars) || dollars <= 0)
        return 0;
    return qint64(std::round(std::min(dollars * 100, cap)));
}

QString RelayMessage::UsageHistory::displayName(const QString& name)
{
    return TextMeasure::displayName(name, maxNameScalars);
}

// figures is called once per day key, oldest first, and a day without figures becomes a row of
// zeros rather than a gap. Series and projects over their maximum are cut from the end, so the
// order in which the caller passes them decides which ones stay.
RelayMessage::UsageHistory RelayMessage::UsageHistory::answer(const QString& requestId, qint64 days,
    const QDateTime& now, const Calendar& calendar, const QList<Series>& costSeries, const QList<Series>& tokenSeries,
    const std::function<std::optional<DayFigures>(const QString& dayKey)>& figures,
    const QList<ProjectFigures>& projects, double ts)
{
    const auto shown = [](const QList<Series>& series) {
        QList<Series> made;
        // QList::first() must not be asked for more than the list holds, hence the min().
        for (const Series& one : series.first(std::min<qsizetype>(series.size(), maxSeries))) {
            // The name alone decides; the input's other flag is not consulted.
            made.append(one.name ? Series::named(displayName(*one.name)) : Series::rest());
        }
        return made;
    };
    UsageHistory made;
    made.requestId = requestId;
    made.days = days;
    made.ts = finiteOrZero(ts);
    made.today = Calendar::dayKey(calendar.date(now));
    made.costSeries = shown(costSeries);
    made.tokenSeries = shown(tokenSeries);
    made.rows.emplace();
    for (const QString& key : dayKeys(now, calendar, days)) {
        const DayFigures day = figures(key).value_or(DayFigures {});
        Row row {key, wholeAmount(day.waitedSec), {}, {}};
        QList<double> dollars;
        // Runs over the shown series and not over the figures: a missing figure becomes 0 and
        // surplus ones are dropped, so a row has one entry per series.
        for (qsizetype i = 0; i < made.costSeries->size(); ++i)
            dollars.append(day.costDollars.value(i, 0));
        row.cost = centsSplit(dollars);
        for (qsizetype i = 0; i < made.tokenSeries->size(); ++i)
            row.tokens.append(wholeAmount(day.tokens.value(i, 0)));
        made.rows->append(std::move(row));
    }
    made.projects.emplace();
    for (const ProjectFigures& project : projects.first(std::min<qsizetype>(projects.size(), maxProjects))) {
        const qint64 tokens = project.tokens < 1 ? 0 : std::min<qint64>(project.tokens, qint64(cap));
        made.projects->append({displayName(project.name), cents(project.costDollars), tokens});
    }

    // Projects from the end, a quarter at a time, until it fits.
    const auto size = [](const UsageHistory& answer) {
        // The whole message is encoded to learn its size. A failed encoding counts as 0, which
        // ends the loop below and leads to the refusal.
        const auto bytes = RelayMessage(answer).encoded();
        return bytes ? bytes->size() : 0;
    };
    qsizetype measured = size(made);
    while (measured > budget && !made.projects->isEmpty()) {
        const qsizetype n = made.projects->size();
        // Below four projects n / 4 is 0 and the loop would not end, so small lists lose one at a
        // time. From 20 the list shrinks to 15, 12, 9, 7, 6, 5, 4 and so on.
        made.projects->resize(n - (n < 5 ? 1 : n / 4));
        measured = size(made);
    }
    // Rows and series are not trimmed; if they alone exceed the budget, the refusal takes the
    // place of the answer.
    if (measured == 0 || measured > budget)
        return refusal(requestId, days, QStringLiteral("too_large"), ts);
    return made;
}

} // namespace pomarel
