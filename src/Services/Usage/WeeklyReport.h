#pragma once

#include "Model/DayAggregate.h"
#include "Model/UserAlert.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel::WeeklyReport {

// Last week's figures, from its day records and those of the week before.
struct Summary {
    double costUSD = 0;
    qint64 tokens = 0;
    std::optional<QString> topProject; // the costliest project with a cost above 0
    double waitHours = 0;
    std::optional<double> costChange; // 0.25 means 25 % more than the week before

    friend bool operator==(const Summary&, const Summary&) = default;
};

// "YYYY-Www" of the ISO week that holds `date` in the calendar's zone.
QString weekKey(const QDateTime& date, const Calendar& calendar);
// The first instant of the ISO week (Monday) that holds `date`.
QDateTime weekStart(const QDateTime& date, const Calendar& calendar);
// The key of the current week when its report is due now (from Monday 09:00
// local time on, unless `lastSentWeek` is that week); nothing otherwise.
std::optional<QString> due(const QDateTime& now, const std::optional<QString>& lastSentWeek, const Calendar& calendar);
Summary summary(const QList<DayAggregate>& lastWeek, const QList<DayAggregate>& previousWeek);
// The notification for a summary; nothing when last week had no tokens.
std::optional<UserAlert> alert(const Summary& summary);

} // namespace pomarel::WeeklyReport
