#pragma once

#include "Model/QuotaOverview.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// The shared plan in a few lines for the panel: the weekly percentage, the
// people with the largest shares (the owner first), the rest folded into one
// figure, and the part nobody accounts for.
struct SharedPlanSummary {
    struct Row {
        QString id;
        QString name; // "You" for the owner's own entry
        bool isSelf = false;
        std::optional<double> pct;
        std::optional<QDateTime> lastReportAt;
        bool isStale = false; // no report for more than a day
        bool operator==(const Row&) const = default;
    };

    std::optional<double> weeklyPct;
    QDateTime resetsAt;
    QList<Row> rows; // never empty; at most max(limit, 1)
    int hiddenCount = 0;
    double hiddenPct = 0;
    std::optional<double> unaccounted;
    bool preliminary = false;

    bool operator==(const SharedPlanSummary&) const = default;

    // Nothing without a window or without anybody to show.
    static std::optional<SharedPlanSummary> make(const std::optional<QuotaOverview>& overview, const QDateTime& now,
        int limit);
    // "13%", halves away from zero; "—" for no value or one that isn't finite.
    static QString percent(std::optional<double> value);
    // "<1m", "45m", "3h", "2d": the time since `since` in its largest unit.
    static QString age(const std::optional<QDateTime>& since, const QDateTime& now);
    // `seconds` (one minute or more) in its largest whole unit: "45m", "3h", "2d".
    static QString duration(qint64 seconds);
};

} // namespace pomarel
