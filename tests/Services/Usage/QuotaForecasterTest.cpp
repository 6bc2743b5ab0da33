/*
 * Checks the spending rate worked out from cost samples and the forecast of when a usage limit is
 * reached. Both look back over the last half hour from a `now` that the caller passes in, so a
 * fixed instant makes each expected value exact. The forecast fits a slope() to the readings since
 * the last reset and follows it to 100 percent.
 */
#include "Services/Usage/QuotaForecaster.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace QuotaForecaster;

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'750'000'000, QTimeZone::utc());

// A negative number of seconds gives a time after `now`.
QDateTime ago(double seconds)
{
    return now.addMSecs(qint64(-seconds * 1000));
}

// Fills only the primary window; the secondary one stays absent, which the last check of the
// forecast test relies on.
CodexLimitSample reading(double secondsAgo, double percent, std::optional<QDateTime> resetsAt = std::nullopt)
{
    return {ago(secondsAgo), {CodexLimits::Window {percent, 300, resetsAt}, std::nullopt}};
}

TEST(QuotaForecasterTest, ClaudeRateOfTheLastHalfHour)
{
    // The first sample is older than 1,800 seconds and the last lies in the future, so neither
    // counts. That leaves 0.20 + 0.30 = 0.50 in half an hour, a rate of 1.0 an hour: 0.6 for a and
    // 0.4 for b.
    const QList<CostSample> samples {
        {ago(2400), "a", 1.00}, {ago(1500), "b", 0.20}, {ago(600), "a", 0.30}, {ago(-1), "a", 5}};
    const Rate rate = claudeRate(samples, now);
    EXPECT_DOUBLE_EQ(rate.total, 1.0);
    EXPECT_DOUBLE_EQ(rate.byProject.value("a"), 0.6);
    EXPECT_DOUBLE_EQ(rate.byProject.value("b"), 0.4);
    EXPECT_EQ(rate.byProject.size(), 2);
    // A sample exactly half an hour old still counts: 1 in half an hour is 2 an hour.
    EXPECT_DOUBLE_EQ(claudeRate({{ago(1800), "a", 1}}, now).total, 2);
    EXPECT_EQ(claudeRate({}, now), Rate {});
}

TEST(QuotaForecasterTest, Slope)
{
    EXPECT_FALSE(slope({}));
    EXPECT_FALSE(slope({{1, 1}}));
    // Two points at the same x have no slope, as the spread to divide by is zero.
    EXPECT_FALSE(slope({{1, 1}, {1, 5}}));
    EXPECT_DOUBLE_EQ(*slope({{0, 1}, {1, 3}, {2, 5}}), 2);
}

TEST(QuotaForecasterTest, CodexForecastCases)
{
    struct Case {
        const char* name;
        QList<CodexLimitSample> samples;
        std::optional<LimitForecast> expected;
    };
    // "rising" gains 10 percent in 1,200 seconds, so the 50 left take 6,000; a reset after 5,400
    // comes first. After a drop only the later readings count: 5 percent per 300 seconds needs
    // 5,100 for the 85 left, less the 300 since the last reading. Two readings are too few. At 100
    // percent the limit is 0 seconds away, and a reset due at that same instant wins.
    const Case cases[] = {
        {"rising", {reading(1200, 40), reading(600, 45), reading(0, 50)}, LimitForecast::limitIn(6000)},
        {"resets first", {reading(1200, 40), reading(600, 45), reading(0, 50, now.addSecs(5400))},
            LimitForecast::resetsFirst()},
        {"after a reset", {reading(1500, 80), reading(1200, 90), reading(900, 5), reading(600, 10), reading(300, 15)},
            LimitForecast::limitIn(300.0 * 85 / 5 - 300)},
        {"two after a reset", {reading(1200, 80), reading(900, 90), reading(600, 5), reading(300, 10)}, std::nullopt},
        {"flat", {reading(600, 5), reading(300, 5), reading(0, 5)}, std::nullopt},
        {"falling", {reading(600, 30), reading(300, 20), reading(0, 10)}, std::nullopt},
        {"one instant", {reading(0, 5), reading(0, 6), reading(0, 7)}, std::nullopt},
        {"full", {reading(600, 80), reading(300, 90), reading(0, 100)}, LimitForecast::limitIn(0)},
        {"full, reset due", {reading(600, 80), reading(300, 90), reading(0, 100, now)}, LimitForecast::resetsFirst()},
        {"too old", {reading(2000, 10), reading(1900, 20), reading(1850, 30)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<LimitForecast> got = codexForecast(c.samples, Window::primary, now);
        // Stops the test on a mismatch, so that neither optional is read below without a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->kind, c.expected->kind);
        EXPECT_NEAR(got->seconds, c.expected->seconds, 1e-6);
    }
    // Only the primary window is present: the secondary has no forecast.
    EXPECT_FALSE(codexForecast({reading(1200, 40), reading(600, 45), reading(0, 50)}, Window::secondary, now));
}

} // namespace
} // namespace pomarel
