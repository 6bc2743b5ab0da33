#pragma once

#include "Platform/Calendar.h"

#include <QDateTime>
#include <QString>

namespace pomarel::DayKey {

// The day key "YYYY-MM-DD" of `date`'s year, month and day in `calendar`; it
// names the day's history file and marks which day figures belong to.
inline QString string(const QDateTime& date, const Calendar& calendar)
{
    return calendar.dayKey(date);
}

} // namespace pomarel::DayKey
