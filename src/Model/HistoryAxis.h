#pragma once

#include "Model/HistoryRange.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QList>

namespace pomarel::HistoryAxis {

// The starts of the range's days, oldest first, ending with `date`'s day.
QList<QDateTime> days(HistoryRange range, const QDateTime& date, const Calendar& calendar);
// The axis days that carry a label: every tick step counted back from the
// last day, so the last day always has one.
QList<QDateTime> ticks(HistoryRange range, const QDateTime& date, const Calendar& calendar);

} // namespace pomarel::HistoryAxis
