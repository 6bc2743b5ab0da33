/*
 * Converts a usage history model into the answer sent to the phone. The legends of the cost and
 * token charts become capped series lists, the charts' slices are re-keyed by day key, and a
 * callback then hands out one day's figures at a time to the code that assembles the answer.
 */
#include "Model/UsageHistoryPhone.h"

#include <QHash>

namespace pomarel::UsageHistoryPhone {

namespace {

using Usage = RelayMessage::UsageHistory;

QList<Usage::Series> seriesOf(const StackedSeries& chart)
{
    QList<Usage::Series> series;
    for (const StackedSeries::LegendItem& item : chart.legend) {
        // The cap keeps the first entries in legend order, so a series' position stays equal to
        // its legend index, which amounts relies on.
        if (series.size() == Usage::maxSeries)
            break;
        series.append(item.isOther ? Usage::Series::rest() : Usage::Series::named(item.name));
    }
    return series;
}

// Each day's amount per legend index, by day key.
QHash<QString, QMap<int, double>> slicesByDay(const StackedSeries& chart, const Calendar& calendar)
{
    QHash<QString, QMap<int, double>> byDay;
    for (auto it = chart.slices.cbegin(); it != chart.slices.cend(); ++it)
        byDay.insert(calendar.dayKey(it.key()), it.value());
    return byDay;
}

// The result has exactly `count` values, in series order, with 0 where the day has no slice: {0:
// 2.5, 2: 1} with a count of 3 gives 2.5, 0, 1.
QList<double> amounts(const QMap<int, double>& slice, qsizetype count)
{
    QList<double> values;
    for (int i = 0; i < count; ++i)
        values.append(slice.value(i, 0));
    return values;
}

} // namespace

RelayMessage::UsageHistory answer(
    const QString& requestId, const HistoryModel& model, const Calendar& calendar, double ts)
{
    const QList<Usage::Series> costSeries = seriesOf(model.cost);
    const QList<Usage::Series> tokenSeries = seriesOf(model.tokens);
    const auto cost = slicesByDay(model.cost, calendar);
    const auto tokens = slicesByDay(model.tokens, calendar);
    QHash<QString, double> waited;
    for (auto it = model.waits.dayTotals.cbegin(); it != model.waits.dayTotals.cend(); ++it)
        waited.insert(calendar.dayKey(it.key()), it.value());

    QList<Usage::ProjectFigures> projects;
    for (const HistoryModel::ProjectTotal& project :
        model.projects.first(std::min<qsizetype>(model.projects.size(), Usage::maxProjects)))
        projects.append({project.project, project.cost, project.tokens});

    return Usage::answer(
        requestId, HistoryRanges::days(model.range), model.today, calendar, costSeries, tokenSeries,
        [&](const QString& day) -> std::optional<Usage::DayFigures> {
            // A day without data still gets figures, all zero, because each lookup falls back to 0
            // or an empty map.
            return Usage::DayFigures {waited.value(day, 0), amounts(cost.value(day), costSeries.size()),
                amounts(tokens.value(day), tokenSeries.size())};
        },
        projects, ts);
}

} // namespace pomarel::UsageHistoryPhone
