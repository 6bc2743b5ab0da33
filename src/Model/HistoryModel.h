#pragma once

#include "Model/DayAggregate.h"
#include "Model/HistoryRange.h"
#include "Model/HistoryTotals.h"
#include "Model/StackedSeries.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace pomarel {

// Everything the usage history shows of a range of day records, worked out
// once: the day axis and its labelled days, the totals, the cost, token and
// wait series and the totals per project. It reads no file and no clock.
struct HistoryModel {
    // A closed span of time; both ends belong to it.
    struct Domain {
        QDateTime lower;
        QDateTime upper;
        bool contains(const QDateTime& t) const { return lower <= t && t <= upper; }
        QDateTime middle() const { return lower.addMSecs(lower.msecsTo(upper) / 2); }
        friend bool operator==(const Domain&, const Domain&) = default;
    };
    struct ProjectTotal {
        QString project;
        double cost = 0;
        qint64 tokens = 0;
        friend bool operator==(const ProjectTotal&, const ProjectTotal&) = default;
    };

    HistoryRange range = HistoryRange::month;
    QDateTime today; // start of the current day
    QList<QDateTime> axisDays; // oldest first, ending with today
    Domain domain; // first axis day to the start of the day after the last
    QList<QDateTime> ticks;
    QList<DayAggregate> days; // as given
    HistoryTotals totals;
    StackedSeries cost;
    StackedSeries tokens;
    StackedSeries waits;
    QList<ProjectTotal> projects; // by cost, then tokens (larger first), then name

    // `other` names the remainder series. Every record given is used; which
    // records belong to the range is the caller's choice.
    static HistoryModel build(const QList<DayAggregate>& days, HistoryRange range, const QDateTime& now,
        const QString& other, const Calendar& calendar);

    // No usage row and no waited time in any record.
    bool isEmpty() const;
    // The project's part of the cost of all projects; 0 when they cost nothing.
    // Costs that are not finite count as none.
    double share(const ProjectTotal& project) const;
};

} // namespace pomarel
