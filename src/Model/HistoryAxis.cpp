#include "Model/HistoryAxis.h"

#include "Model/DayKey.h"

#include <algorithm>
#include <cmath>

namespace pomarel::HistoryAxis {

QList<QDateTime> days(HistoryRange range, const QDateTime& date, const Calendar& calendar)
{
    const QDateTime end = calendar.startOfDay(date);
    QDateTime start = calendar.addingDays(end, -HistoryRanges::firstDayOffset(range));
    if (!start.isValid())
        start = end;
    return DayKey::days(start, end, calendar);
}

QList<QDateTime> ticks(HistoryRange range, const QDateTime& date, const Calendar& calendar)
{
    const QList<QDateTime> all = days(range, date, calendar);
    const int step = HistoryRanges::tickStep(range);
    QList<QDateTime> result;
    const qsizetype n = all.size();
    for (qsizetype i = 0; i < n; ++i)
        if ((n - 1 - i) % step == 0)
            result.append(all[i]);
    return result;
}

QList<double> valueTicks(double largest, int count, int partsPerUnit)
{
    if (!(largest > 0) || !std::isfinite(largest))
        largest = 1;
    count = std::max(count, 1);
    // Steps are chosen in whole parts and divided back at the end, so a mark
    // is the nearest double to its round value ($0.07, 20 minutes).
    double parts = largest * std::max(partsPerUnit, 1);
    double per = std::max(partsPerUnit, 1);
    if (!std::isfinite(parts)) {
        parts = largest;
        per = 1;
    }
    const double raw = parts / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 0;
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        const double candidate = m * magnitude;
        // Less than one part, or not a whole number of parts (2.5 cents):
        // such a mark would not print as a text of its own.
        if (candidate < 1 || candidate != std::round(candidate))
            continue;
        if (candidate * count >= parts * (1 - 1e-12)) {
            step = candidate;
            break;
        }
    }
    if (step == 0)
        step = std::max(1.0, std::round(10 * magnitude));
    QList<double> ticks;
    for (int i = 0; i <= count + 1; ++i) {
        const double mark = step * i;
        if (!std::isfinite(mark / per))
            break;
        ticks.append(mark / per);
        if (mark >= parts * (1 - 1e-12))
            break;
    }
    return ticks;
}

} // namespace pomarel::HistoryAxis
