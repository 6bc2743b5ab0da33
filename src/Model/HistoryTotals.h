#pragma once

#include "Model/DayAggregate.h"

#include <QList>
#include <QString>

namespace pomarel {

// The sums over the days a usage history shows, and the header text that
// states them ("$12.40 · 1.2M tokens · waited 1h 5m").
struct HistoryTotals {
    double cost = 0; // US dollars at list prices
    qint64 tokens = 0; // input, output, cache-write and cache-read; held at the 64-bit limit
    double waited = 0; // seconds agents waited for the user

    // How a piece of the header text is set.
    enum class Emphasis { figure, plain, waiting };
    struct Part {
        QString text;
        Emphasis emphasis = Emphasis::plain;
        friend bool operator==(const Part&, const Part&) = default;
    };

    // Over every record, whatever its day key; the waits are the records'
    // totals, not their rows.
    static HistoryTotals of(const QList<DayAggregate>& days);

    // The waited phrase is left out under a minute, and also when the waited
    // time is not a showable number of seconds (a damaged day file).
    QString text() const;
    // `text` cut into the figures, the connecting text and the waited phrase.
    QList<Part> parts() const;

    friend bool operator==(const HistoryTotals&, const HistoryTotals&) = default;

private:
    bool showsWaited() const;
};

} // namespace pomarel
