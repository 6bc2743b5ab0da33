#pragma once

#include "Model/DayAggregate.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

// One stacked bar series of the usage history: per day, the values of the
// largest names stacked in rank order, all other names folded into one
// remainder ("Other") on top.
struct StackedSeries {
    struct LegendItem {
        QString name;
        bool isOther = false; // the remainder
        friend bool operator==(const LegendItem&, const LegendItem&) = default;
    };
    // One piece of a day's stack.
    struct Segment {
        QDateTime day; // start of the day
        int index = 0; // legend index
        double value = 0;
        double start = 0; // sum of the pieces below it that day
        bool isTop = false; // the day's uppermost piece
        // "<day's seconds since 1970, with a fractional digit>|<index>".
        QString id() const;
        friend bool operator==(const Segment&, const Segment&) = default;
    };
    // One line of a day's breakdown.
    struct Entry {
        int index = 0;
        QString name;
        bool isOther = false;
        double value = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // What one record contributes: (name, value) rows.
    struct Row {
        QString name;
        double value = 0;
    };
    using Rows = std::function<QList<Row>(const DayAggregate&)>;

    QList<LegendItem> legend; // the named items in rank order, then the remainder if any
    QList<Segment> segments; // days ascending, within a day by legend index
    QMap<QDateTime, double> dayTotals; // days whose stack is higher than 0
    QMap<QDateTime, QMap<int, double>> slices; // those days' value per legend index

    // The `limit` names with the largest sums are named (equal sums by name,
    // in code-point order); the rest go to a remainder called `other`. Records
    // whose day key does not parse are left out; values that are not greater
    // than 0 are dropped; records of one date are added together.
    static StackedSeries build(
        const QList<DayAggregate>& days, int limit, const QString& other, const Calendar& calendar, const Rows& rows);
    // Cost per project, tokens per model, seconds waited per wait label; five
    // names each.
    static StackedSeries cost(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar);
    static StackedSeries tokens(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar);
    static StackedSeries waits(const QList<DayAggregate>& days, const QString& other, const Calendar& calendar);

    double total() const;
    double total(int legendIndex) const;
    // The day with the largest total, the earliest of equal ones.
    std::optional<QDateTime> peakDay() const;
    // The day's values: named items by value (larger first, then lower
    // index), the remainder last.
    QList<Entry> entries(const QDateTime& day) const;

    friend bool operator==(const StackedSeries&, const StackedSeries&) = default;
};

} // namespace pomarel
