#pragma once

#include "Model/DayAggregate.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QList>

namespace pomarel::test {

// Day records for the history views: `days` days ending with `today`'s day,
// `projects` projects and `models` models per day with varied, repeatable
// figures; every third day some agents waited. Days listed in `empty` hold
// nothing.
QList<DayAggregate> historyRecords(const QDateTime& today, const Calendar& calendar, int days, int projects, int models,
    QList<int> empty = {});

} // namespace pomarel::test
