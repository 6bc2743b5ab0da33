#pragma once

#include "Model/CodexLimits.h"
#include "Model/CostSample.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel::QuotaForecaster {

// How fast Claude Code usage spends now, in US dollars per hour: twice the
// cost of the last 30 minutes, overall and per project.
struct Rate {
    double total = 0;
    QHash<QString, double> byProject;

    friend bool operator==(const Rate&, const Rate&) = default;
};

// When a Codex rate-limit window fills up.
struct LimitForecast {
    enum class Kind {
        limitIn, // full in `seconds` (0 or more)
        resetsFirst, // the window resets before it fills up
    };
    Kind kind = Kind::resetsFirst;
    double seconds = 0; // limitIn only

    static LimitForecast limitIn(double seconds) { return {Kind::limitIn, seconds}; }
    static LimitForecast resetsFirst() { return {Kind::resetsFirst, 0}; }
    friend bool operator==(const LimitForecast& a, const LimitForecast& b)
    {
        return a.kind == b.kind && (a.kind == Kind::resetsFirst || a.seconds == b.seconds);
    }
};

// Which window of a reading a forecast follows.
enum class Window { primary, secondary };

struct Point {
    double x = 0;
    double y = 0;
};

Rate claudeRate(const QList<CostSample>& recent, const QDateTime& now);
// The least-squares slope of the points; nothing without a spread in x.
std::optional<double> slope(const QList<Point>& points);
// From the readings of the last 30 minutes since the window last reset (at
// least three): when the window fills up, or nothing when it does not rise.
std::optional<LimitForecast> codexForecast(
    const QList<CodexLimitSample>& samples, Window window, const QDateTime& now);

} // namespace pomarel::QuotaForecaster
