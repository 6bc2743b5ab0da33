/*
 * Turns daily records into the series of a stacked chart. buildSeries sums every name over all
 * days, gives the largest sums their own legend entries, folds the others into one remainder entry
 * and then stacks each date's values into segments. build, cost, tokens and waits differ in the
 * rows they emit and, for build, in the limit. A legend position is also the index used in
 * segments and slices, so the queries at the end can match values to names without a search.
 */
#include "Model/StackedSeries.h"

#include "Model/DayKey.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace pomarel {

namespace {

// With the remainder, the legend of the built-in series has at most six entries.
constexpr int namedLimit = 5;

// Code-point order (UTF-16 order differs above the surrogates).
bool codePointLess(const QString& a, const QString& b)
{
    // toUcs4 joins surrogate pairs into single code points, which the plain QString comparison
    // does not.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

QString StackedSeries::Segment::id() const
{
    const double seconds = double(day.toMSecsSinceEpoch()) / 1000.0;
    // Whole seconds get one decimal, as in "1700000000.0|2". Others get 17 significant digits,
    // enough to tell any two doubles apart.
    const QString text = seconds == std::floor(seconds) ? QString::number(seconds, 'f', 1)
                                                        : QString::number(seconds, 'g', 17);
    return text + u'|' + QString::number(index);
}

namespace {

// The series from the (name, value) rows that `each(record, emit)` hands to
// `emit` for every record. Names are numbered as they first appear, so each
// row costs one lookup.
template <typename Each>
StackedSeries buildSeries(
    const QList<DayAggregate>& days, int limit, const QString& other, const Calendar& calendar, Each each)
{
    struct Pair {
        QDateTime day;
        QList<std::pair<int, double>> rows; // name number, value
    };
    QList<Pair> pairs;
    pairs.reserve(days.size());
    QHash<QString, int> numbers;
    QList<QString> names;
    QList<double> sums;
    for (const DayAggregate& record : days) {
        // A record whose key gives no date is left out completely, so it does not count towards
        // the ranking either.
        const std::optional<QDateTime> day = DayKey::date(record.day, calendar);
        if (!day)
            continue;
        Pair pair {*day, {}};
        pair.rows.reserve(std::max(record.usage.size(), record.waits.size()));
        each(record, [&](const QString& name, double value) {
            // Written as a negation so that NaN is rejected along with zero and negative values. A
            // name without a positive value never reaches the legend.
            if (!(value > 0))
                return;
            auto it = numbers.constFind(name);
            if (it == numbers.cend()) {
                it = numbers.insert(name, int(names.size()));
                names.append(name);
                sums.append(0);
            }
            pair.rows.append({*it, value});
            sums[*it] += value;
        });
        pairs.append(std::move(pair));
    }

    QList<int> ranked(names.size());
    std::iota(ranked.begin(), ranked.end(), 0);
    // Equal sums are ordered by name, which keeps the legend independent of the order of the
    // records.
    std::sort(ranked.begin(), ranked.end(), [&](int a, int b) {
        if (sums[a] != sums[b])
            return sums[a] > sums[b];
        return codePointLess(names[a], names[b]);
    });
    // A negative limit counts as 0 and sends every name to the remainder.
    const int named = int(std::min<qsizetype>(std::max(limit, 0), ranked.size()));
    // Maps a name number to its legend position. With limit 2 and sums A 1, B 5, C 3, B gets 0, C
    // gets 1 and A keeps 2, the remainder.
    QList<int> legendIndex(names.size(), named); // everything else is the remainder
    StackedSeries series;
    for (int i = 0; i < named; ++i) {
        legendIndex[ranked[i]] = i;
        series.legend.append({names[ranked[i]], false});
    }
    if (ranked.size() > named)
        series.legend.append({other, true});

    // Records of one date count together, so the pieces, the day's total and
    // its breakdown always agree.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.day < b.day; });
    // The extra slot at index `named` collects the remainder.
    QList<double> byIndex(named + 1, 0);
    QList<bool> present(named + 1, false);
    for (qsizetype i = 0; i < pairs.size();) {
        const QDateTime day = pairs[i].day;
        std::fill(byIndex.begin(), byIndex.end(), 0);
        std::fill(present.begin(), present.end(), false);
        // This loop moves `i` past all records of the date, which is why the outer loop has no
        // step of its own.
        for (; i < pairs.size() && pairs[i].day == day; ++i) {
            for (const auto& [number, value] : std::as_const(pairs[i].rows)) {
                byIndex[legendIndex[number]] += value;
                present[legendIndex[number]] = true;
            }
        }
        // The highest index present on this date; its segment is marked as the top of the stack.
        int last = -1;
        for (int index = 0; index <= named; ++index)
            if (present[index])
                last = index;
        double base = 0;
        QMap<int, double> slice;
        for (int index = 0; index <= last; ++index) {
            if (!present[index])
                continue;
            // Each piece starts where the one below ended: values 3 and 2 get bases 0 and 3, and
            // the day's total becomes 5.
            series.segments.append({day, index, byIndex[index], base, index == last});
            slice.insert(index, byIndex[index]);
            base += byIndex[index];
        }
        // Dates without positive values get no entry, so dayTotals and slices hold the same days.
        if (base > 0) {
            series.dayTotals.insert(day, base);
            series.slices.insert(day, slice);
        }
    }
    return series;
}

} // namespace

StackedSeries StackedSeries::build(
    const QList<DayAggregate>& days, int limit, const QString& other, const Calendar& calendar, const Rows& rows)
{
    // Calls `rows` once per dated record; the filtering of values is left to buildSeries.
    return buildSeries(days, limit, other, calendar, [&](const DayAggregate& record, const auto& emit) {
        for (const Row& row : rows(record))
            emit(row.name, row.value);
    });
}

StackedSeries StackedSeries::cost(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar)
{
    return buildSeries(days, namedLimit, other, calendar, [](const DayAggregate& record, const auto& emit) {
        for (const DayAggregate::Usage& u : record.usage)
            emit(u.project, u.costUSD);
    });
}

StackedSeries StackedSeries::tokens(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar)
{
    return buildSeries(days, namedLimit, other, calendar, [](const DayAggregate& record, const auto& emit) {
        // Each count is converted before adding, so the sum cannot overflow an integer type.
        for (const DayAggregate::Usage& u : record.usage)
            emit(u.model, double(u.input) + double(u.output) + double(u.cacheWrite) + double(u.cacheRead));
    });
}

StackedSeries StackedSeries::waits(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar)
{
    return buildSeries(days, namedLimit, other, calendar, [](const DayAggregate& record, const auto& emit) {
        for (const DayAggregate::Wait& w : record.waits)
            emit(w.label, w.seconds);
    });
}

double StackedSeries::total() const
{
    double sum = 0;
    for (const double v : dayTotals)
        sum += v;
    return sum;
}

double StackedSeries::total(int legendIndex) const
{
    double sum = 0;
    // A day on which this entry has no value adds 0.
    for (const QMap<int, double>& slice : slices)
        sum += slice.value(legendIndex, 0);
    return sum;
}

std::optional<QDateTime> StackedSeries::peakDay() const
{
    std::optional<QDateTime> peak;
    double best = 0;
    for (auto it = dayTotals.cbegin(); it != dayTotals.cend(); ++it) {
        // The strict comparison keeps the first of several equal days in the map's order; without
        // days the result is empty.
        if (!peak || it.value() > best) {
            peak = it.key();
            best = it.value();
        }
    }
    return peak;
}

QList<StackedSeries::Entry> StackedSeries::entries(const QDateTime& day) const
{
    QList<Entry> result;
    // The lookup needs the exact date value stored by buildSeries; any other time of that day
    // finds nothing.
    const auto slice = slices.constFind(day);
    if (slice == slices.cend())
        return result;
    for (auto it = slice->cbegin(); it != slice->cend(); ++it) {
        const int index = it.key();
        // An index past the end of the legend gets a default item instead of an out-of-range read.
        const LegendItem item = index < legend.size() ? legend[index] : LegendItem {};
        result.append({index, item.name, item.isOther, it.value()});
    }
    // The remainder goes last even when it is the largest; the others run from large to small,
    // with ties in legend order.
    std::stable_sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) {
        if (a.isOther != b.isOther)
            return !a.isOther;
        if (a.value != b.value)
            return a.value > b.value;
        return a.index < b.index;
    });
    return result;
}

} // namespace pomarel
