#pragma once

#include "Model/HistoryRange.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace pomarel::HistoryDayLabel {

// Day texts of the usage history, in the locale's own order and punctuation
// (its long date format reduced to the fields asked for).

// Abbreviated weekday, abbreviated month and day ("Mon, Jan 5" in US English).
QString full(const QDateTime& day, const Calendar& calendar, const QLocale& locale);
// A day-axis label: weekday and day for a week, month and day otherwise.
QString axis(const QDateTime& day, HistoryRange range, const Calendar& calendar, const QLocale& locale);
// The locale's long date format with only weekday, month and day kept, each
// as asked, and the year and every other field left out.
QString reducedFormat(const QLocale& locale, bool weekday, bool month);

} // namespace pomarel::HistoryDayLabel
