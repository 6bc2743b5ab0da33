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

// The value-axis marks for a chart whose largest day is `largest`: 0, then
// about `count` round steps (1, 2, 2.5 or 5 times a power of ten) up to the
// first mark at or above `largest`. A step is a whole number of the label's
// least unit, 1 / `partsPerUnit` of the value unit (cents of a dollar,
// minutes of an hour), so no two marks print the same text; at least one
// such part. No positive finite largest day counts as 1.
QList<double> valueTicks(double largest, int count, int partsPerUnit = 1);

} // namespace pomarel::HistoryAxis
