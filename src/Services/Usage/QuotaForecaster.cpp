/*
 * Estimates how fast money is spent and when a rate-limit window fills up, both from samples of
 * the last 30 minutes. codexForecast() picks one window's readings, cuts them at the last reset,
 * fits a line with slope() and extends it to 100 percent. Its samples must come oldest first,
 * since it compares neighbours and takes the last one as the current state.
 */
#include "Services/Usage/QuotaForecaster.h"

#include "Platform/Clock.h"

namespace pomarel::QuotaForecaster {

namespace {

constexpr double lookBackSec = 1800;

bool recent(const QDateTime& at, const QDateTime& now)
{
    const double age = secondsBetween(at, now);
    return age >= 0 && age <= lookBackSec;
}

} // namespace

Rate claudeRate(const QList<CostSample>& samples, const QDateTime& now)
{
    Rate rate;
    for (const CostSample& sample : samples) {
        if (!recent(sample.at, now))
            continue;
        // Half an hour of cost doubled is an hourly rate: 1.50 spent gives 3.00 per hour.
        rate.total += 2 * sample.cost;
        rate.byProject[sample.project] += 2 * sample.cost;
    }
    return rate;
}

std::optional<double> slope(const QList<Point>& points)
{
    if (points.isEmpty())
        return std::nullopt;
    const double n = double(points.size());
    double sumX = 0;
    double sumY = 0;
    for (const Point& p : points) {
        sumX += p.x;
        sumY += p.y;
    }
    const double meanX = sumX / n;
    const double meanY = sumY / n;
    double sxx = 0;
    double sxy = 0;
    for (const Point& p : points) {
        sxx += (p.x - meanX) * (p.x - meanX);
        sxy += (p.x - meanX) * (p.y - meanY);
    }
    // Points that share one x, a single point included, leave sxx at 0 and would divide by zero.
    if (!(sxx > 0))
        return std::nullopt;
    return sxy / sxx;
}

std::optional<LimitForecast> codexForecast(const QList<CodexLimitSample>& samples, Window window, const QDateTime& now)
{
    struct Reading {
        QDateTime at;
        CodexLimits::Window window;
    };
    QList<Reading> readings;
    for (const CodexLimitSample& sample : samples) {
        if (!recent(sample.at, now))
            continue;
        const std::optional<CodexLimits::Window>& chosen
            = window == Window::primary ? sample.limits.primary : sample.limits.secondary;
        if (chosen)
            readings.append(Reading {sample.at, *chosen});
    }
    // Only the readings since the window last reset (its share dropped).
    for (qsizetype i = readings.size() - 1; i > 0; --i) {
        // Searched from the newest back, so shares of 80, 90, 5, 8, 12 keep 5, 8, 12.
        if (readings[i].window.usedPercent < readings[i - 1].window.usedPercent) {
            readings = readings.mid(i);
            break;
        }
    }
    if (readings.size() < 3)
        return std::nullopt;
    QList<Point> points;
    // Seconds relative to now, zero or negative, so the slope is in percent per second.
    for (const Reading& reading : std::as_const(readings))
        points.append(Point {secondsBetween(now, reading.at), reading.window.usedPercent});
    const std::optional<double> rate = slope(points);
    if (!rate || !(*rate > 0))
        return std::nullopt;
    const Reading& last = readings.last();
    // At 60 percent, 0.02 percent a second and a reading 100 seconds old, this is 40 / 0.02 - 100
    // = 1900 seconds from now.
    double toFull = (100 - last.window.usedPercent) / *rate - secondsBetween(last.at, now);
    if (!(toFull >= 0))
        toFull = 0;
    if (last.window.resetsAt && secondsBetween(now, *last.window.resetsAt) <= toFull)
        return LimitForecast::resetsFirst();
    return LimitForecast::limitIn(toFull);
}

} // namespace pomarel::QuotaForecaster
