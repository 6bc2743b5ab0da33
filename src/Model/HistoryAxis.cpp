#include "Model/HistoryAxis.h"

#include "Model/DayKey.h"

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

} // namespace pomarel::HistoryAxis
