#pragma once

#include "Platform/Calendar.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel::DayKey {

// The day key "YYYY-MM-DD" of `date`'s year, month and day in `calendar`; it
// names the day's history file and marks which day figures belong to.
inline QString string(const QDateTime& date, const Calendar& calendar)
{
    return calendar.dayKey(date);
}

// The start of the day a key names, read leniently: the text is split at
// every "-", empty pieces and pieces that are not decimal numbers are dropped,
// and exactly three numbers must remain (year, month, day). Nothing otherwise,
// or when they name no date.
std::optional<QDateTime> date(const QString& key, const Calendar& calendar);

// The start of every day from `from`'s day through `through`'s day, both
// included, in order; empty when `from`'s day comes after `through`'s.
QList<QDateTime> days(const QDateTime& from, const QDateTime& through, const Calendar& calendar);

// The key itself, written afresh from the date it names, when `key` is
// exactly four digits, "-", two digits, "-", two digits naming a real date;
// nothing otherwise. Only a key that passes here may become part of a path.
std::optional<QString> canonical(const QString& key);

} // namespace pomarel::DayKey
