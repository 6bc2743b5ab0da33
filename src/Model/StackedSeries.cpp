#include "Model/StackedSeries.h"

#include "Model/DayKey.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

constexpr int namedLimit = 5;

// Code-point order (UTF-16 order differs above the surrogates).
bool codePointLess(const QString& a, const QString& b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

QString StackedSeries::Segment::id() const
{
    const double seconds = double(day.toMSecsSinceEpoch()) / 1000.0;
    const QString text = seconds == std::floor(seconds) ? QString::number(seconds, 'f', 1)
                                                        : QString::number(seconds, 'g', 17);
    return text + u'|' + QString::number(index);
}

StackedSeries StackedSeries::build(
    const QList<DayAggregate>& days, int limit, const QString& other, const Calendar& calendar, const Rows& rows)
{
    struct Pair {
        QDateTime day;
        QList<Row> rows;
    };
    QList<Pair> pairs;
    QHash<QString, double> sums;
    for (const DayAggregate& record : days) {
        const std::optional<QDateTime> day = DayKey::date(record.day, calendar);
        if (!day)
            continue;
        Pair pair {*day, {}};
        for (const Row& row : rows(record)) {
            if (!(row.value > 0))
                continue;
            pair.rows.append(row);
            sums[row.name] += row.value;
        }
        pairs.append(std::move(pair));
    }

    QList<QString> ranked = sums.keys();
    std::sort(ranked.begin(), ranked.end(), [&](const QString& a, const QString& b) {
        const double sa = sums.value(a);
        const double sb = sums.value(b);
        if (sa != sb)
            return sa > sb;
        return codePointLess(a, b);
    });
    const int named = int(std::min<qsizetype>(std::max(limit, 0), ranked.size()));
    QHash<QString, int> indexOf;
    StackedSeries series;
    for (int i = 0; i < named; ++i) {
        indexOf.insert(ranked[i], i);
        series.legend.append({ranked[i], false});
    }
    if (ranked.size() > named)
        series.legend.append({other, true});
    const int remainder = named;

    // Records of one date count together, so the pieces, the day's total and
    // its breakdown always agree.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.day < b.day; });
    for (qsizetype i = 0; i < pairs.size();) {
        const QDateTime day = pairs[i].day;
        QMap<int, double> byIndex;
        for (; i < pairs.size() && pairs[i].day == day; ++i)
            for (const Row& row : std::as_const(pairs[i].rows))
                byIndex[indexOf.value(row.name, remainder)] += row.value;
        double base = 0;
        for (auto it = byIndex.cbegin(); it != byIndex.cend(); ++it) {
            series.segments.append({day, it.key(), it.value(), base, std::next(it) == byIndex.cend()});
            base += it.value();
        }
        if (base > 0) {
            series.dayTotals.insert(day, base);
            series.slices.insert(day, byIndex);
        }
    }
    return series;
}

StackedSeries StackedSeries::cost(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar)
{
    return build(days, namedLimit, other, calendar, [](const DayAggregate& record) {
        QList<Row> rows;
        rows.reserve(record.usage.size());
        for (const DayAggregate::Usage& u : record.usage)
            rows.append({u.project, u.costUSD});
        return rows;
    });
}

StackedSeries StackedSeries::tokens(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar)
{
    return build(days, namedLimit, other, calendar, [](const DayAggregate& record) {
        QList<Row> rows;
        rows.reserve(record.usage.size());
        for (const DayAggregate::Usage& u : record.usage)
            rows.append({u.model, double(u.input) + double(u.output) + double(u.cacheWrite) + double(u.cacheRead)});
        return rows;
    });
}

StackedSeries StackedSeries::waits(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar)
{
    return build(days, namedLimit, other, calendar, [](const DayAggregate& record) {
        QList<Row> rows;
        rows.reserve(record.waits.size());
        for (const DayAggregate::Wait& w : record.waits)
            rows.append({w.label, w.seconds});
        return rows;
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
    for (const QMap<int, double>& slice : slices)
        sum += slice.value(legendIndex, 0);
    return sum;
}

std::optional<QDateTime> StackedSeries::peakDay() const
{
    std::optional<QDateTime> peak;
    double best = 0;
    for (auto it = dayTotals.cbegin(); it != dayTotals.cend(); ++it) {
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
    const auto slice = slices.constFind(day);
    if (slice == slices.cend())
        return result;
    for (auto it = slice->cbegin(); it != slice->cend(); ++it) {
        const int index = it.key();
        const LegendItem item = index < legend.size() ? legend[index] : LegendItem {};
        result.append({index, item.name, item.isOther, it.value()});
    }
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
