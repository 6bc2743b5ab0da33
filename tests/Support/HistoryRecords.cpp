/*
 * Builds day records from a generator with a fixed seed, so the same arguments give the same
 * figures on each run. It goes from the oldest day to today and crosses projects with models
 * within each day.
 */
#include "Support/HistoryRecords.h"

namespace pomarel::test {

QList<DayAggregate> historyRecords(
    const QDateTime& today, const Calendar& calendar, int days, int projects, int models, QList<int> empty)
{
    QList<DayAggregate> records;
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % 1000;
    };
    for (int d = days - 1; d >= 0; --d) {
        DayAggregate record;
        record.day = calendar.dayKey(calendar.addingDays(today, -d));
        // Numbers in `empty` count days back, 0 being today; such a day still gets its record.
        if (!empty.contains(d)) {
            for (int p = 0; p < projects; ++p) {
                for (int m = 0; m < models; ++m) {
                    // About two pairs in five are left out. A skipped pair uses one draw and a
                    // kept one five, so a draw added here shifts all later figures.
                    if (next() < 400)
                        continue;
                    DayAggregate::Usage u;
                    u.project = QStringLiteral("project-%1").arg(p);
                    u.agent = m % 2 ? QStringLiteral("codex") : QStringLiteral("claude");
                    u.model = QStringLiteral("model-%1").arg(m);
                    u.input = qint64(next()) * 1000 / (p + 1);
                    u.output = qint64(next()) * 300 / (m + 1);
                    u.cacheRead = qint64(next()) * 5000;
                    u.costUSD = double(next()) / 100.0 / (p + 1);
                    record.usage.append(u);
                }
            }
            if (d % 3 == 0)
                record.setWaits({{QStringLiteral("claude · web"), double(next() * 4)}, {QStringLiteral("codex · api"), double(next() * 2)}});
        }
        records.append(record);
    }
    return records;
}

} // namespace pomarel::test
