#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// The span of days the usage history shows; the value is the number of days.
enum class HistoryRange : int { week = 7, month = 30, quarter = 90 };

namespace HistoryRanges {
// week, month, quarter.
QList<HistoryRange> all();
// The range of exactly 7, 30 or 90 days; nothing for any other count.
std::optional<HistoryRange> fromDays(int days);
int days(HistoryRange range);
// How many days before today the axis starts (6, 29, 89).
int firstDayOffset(HistoryRange range);
// Every how many days, counted back from today, the day axis is labelled.
int tickStep(HistoryRange range);
// "7 days", "30 days", "90 days".
QString title(HistoryRange range);
} // namespace HistoryRanges

} // namespace pomarel
