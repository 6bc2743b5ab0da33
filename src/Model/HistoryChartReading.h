#pragma once

#include "Model/HistoryRange.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace pomarel {

// What assistive technology reads of one history chart: a summary, the day
// axis and every series' value per day.
struct HistoryChartReading {
    struct Point {
        QString day; // the day's label
        double value = 0;
        QString text; // the value as shown
        friend bool operator==(const Point&, const Point&) = default;
    };
    struct Series {
        QString name;
        QList<Point> points;
        friend bool operator==(const Series&, const Series&) = default;
    };

    QString title;
    QString summary;
    QList<QString> dayLabels;
    QList<Series> series;
    double maxValue = 0;

    // "30 days. Total $12.40. Highest day $4.20 on Mon, Jan 5. Largest: web, $8.00."
    // with the peak (value, day) and the largest series (name, value) only
    // where given.
    static QString summaryText(HistoryRange range, const QString& total,
        const std::optional<std::pair<QString, QString>>& peak,
        const std::optional<std::pair<QString, QString>>& largest);

    friend bool operator==(const HistoryChartReading&, const HistoryChartReading&) = default;
};

} // namespace pomarel
