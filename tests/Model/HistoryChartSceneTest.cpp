/*
 * Builds daily records, runs them through HistoryModel and checks the chart scenes that come out:
 * bars, legend, ticks, tooltips, axis labels and the spoken reading. The helpers fix the time
 * zone, the locale and the current day, so the expected texts hold on any machine. A set has a
 * cost scene and a tokens scene, plus a waits scene that exists only when some time was waited.
 * Cost is split by project and tokens by model, so the same records give different legends.
 */
#include "Model/HistoryChartScene.h"
#include "Model/HistoryDayLabel.h"

#include <QSet>
#include <QTimeZone>
#include <limits>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

// Days begin at midnight in this zone, whatever the zone of the machine.
const Calendar newYork(QTimeZone("America/New_York"));
const QLocale us(QLocale::English, QLocale::UnitedStates);

QDateTime day(const QString& key)
{
    return newYork.startOfDay(QDate::fromString(key, Qt::ISODate));
}

// Each row is project, model, cost and tokens. The tokens go in as output, and the other token
// counts keep their defaults. Waits are pairs of a name and seconds.
DayAggregate record(const QString& key, QList<std::tuple<QString, QString, double, qint64>> rows,
    QList<DayAggregate::Wait> waits = {})
{
    DayAggregate r;
    r.day = key;
    for (const auto& [project, model, cost, tokens] : rows) {
        DayAggregate::Usage u;
        u.project = project;
        u.model = model;
        u.costUSD = cost;
        u.output = tokens;
        r.usage.append(u);
    }
    r.setWaits(std::move(waits));
    return r;
}

// Today is fixed at 20:00 on 5 January in New York. That is already 01:00 on the 6th in UTC, so a
// day taken in the wrong zone would shift the results. A week here runs from 30 December to 5
// January.
HistoryChartScene::Set scenesOf(const QList<DayAggregate>& days, HistoryRange range = HistoryRange::week)
{
    // 2026-01-05 is a Monday.
    const HistoryModel model = HistoryModel::build(days, range, day("2026-01-05").addSecs(3600 * 20), "Other", newYork);
    return HistoryChartScene::scenes(model, newYork, us);
}

TEST(HistoryChartSceneTest, WaitsSceneOnlyWhenTimeWasWaited)
{
    EXPECT_FALSE(scenesOf({record("2026-01-05", {{"a", "m", 1, 10}})}).waits);
    // One second on one day is enough to bring the waits scene into being.
    const auto set = scenesOf({record("2026-01-05", {{"a", "m", 1, 10}}), record("2026-01-03", {}, {{"x", 1}})});
    ASSERT_TRUE(set.waits);
    EXPECT_EQ(set.waits->title, "Hours agents waited for you");
}

// alpha costs 4.2 in total and beta 1 + 0.5 = 1.5, so alpha is series 0 and beta series 1. Bars
// come by day first and then in series order: beta on the 4th, then alpha and beta on the 5th.
TEST(HistoryChartSceneTest, StackedBarsLegendAndReading)
{
    const auto set = scenesOf({record("2026-01-05", {{"alpha", "opus", 4.2, 1500}, {"beta", "opus", 1, 500}}),
        record("2026-01-04", {{"beta", "sonnet", 0.5, 2'500'000}})});
    const HistoryChartScene& cost = set.cost;
    EXPECT_EQ(cost.title, "Cost per day (API prices)");
    EXPECT_EQ(cost.total, "$5.70");
    ASSERT_EQ(cost.bars.size(), 3);
    EXPECT_EQ(cost.bars[0].seriesName, "beta");
    // The tone number follows the place in the legend, so beta keeps tone 1 even on a day where it
    // stands alone.
    EXPECT_EQ(cost.bars[0].color, (ChartColor {ChartColor::Kind::tone, 1}));
    EXPECT_EQ(cost.bars[1].dayText, "Mon, Jan 5");
    EXPECT_EQ(cost.bars[1].valueText, "$4.20");
    EXPECT_FALSE(cost.bars[1].isTop);
    // beta starts where alpha ends. The start is the unchanged 4.2 and can be compared exactly,
    // while the end is a sum and needs the tolerant comparison.
    EXPECT_EQ(cost.bars[2].start, 4.2);
    EXPECT_DOUBLE_EQ(cost.bars[2].end, 5.2);
    EXPECT_TRUE(cost.bars[2].isTop);
    ASSERT_EQ(cost.legend.size(), 2);
    EXPECT_EQ(cost.legend[0], (HistoryLegendItem {0, "alpha", {ChartColor::Kind::tone, 0}}));
    EXPECT_EQ(cost.reading.series[0].points.last().text, "alpha, $4.20, Mon, Jan 5");
    EXPECT_EQ(cost.reading.dayLabels.size(), 7);
    // The reading plots each series by itself, so its maximum is the largest single value, 4.2,
    // and not the stacked day of 5.2 that the summary names.
    EXPECT_DOUBLE_EQ(cost.reading.maxValue, 4.2);
    EXPECT_EQ(cost.reading.summary, "7 days. Total $5.70. Highest day $5.20 on Mon, Jan 5. Largest: alpha, $4.20.");
    EXPECT_EQ(set.tokens.total, "2.5M");
    EXPECT_EQ(set.tokens.yLabel(1500), "1.5K");
    // By model, sonnet has 2'500'000 tokens and opus 1500 + 500, so sonnet leads here although it
    // costs less.
    EXPECT_EQ(set.tokens.legend[0].name, "sonnet");
}

TEST(HistoryChartSceneTest, TicksAndTodayAtTheEdge)
{
    const auto week = scenesOf({}).cost;
    EXPECT_FALSE(week.todayEndsAtEdge);
    ASSERT_EQ(week.tickDates.size(), 7);
    // Ticks stand at noon, the middle of the day's column, and not at the midnight that starts it.
    EXPECT_EQ(week.tickDates.last(), day("2026-01-05").addSecs(12 * 3600));
    for (const HistoryRange range : {HistoryRange::month, HistoryRange::quarter}) {
        const auto scene = scenesOf({}, range).cost;
        EXPECT_TRUE(scene.todayEndsAtEdge);
        // The axis has 5 ticks for a month and 7 for a quarter, the last one on today. The scene
        // has one fewer, and its last tick lies before today, whose end is marked by
        // todayEndsAtEdge instead.
        EXPECT_EQ(scene.tickDates.size(), range == HistoryRange::month ? 4 : 6);
        EXPECT_LT(scene.tickDates.last(), scene.today);
    }
    // No bars, no series: the reading spans nothing and names no largest.
    const auto empty = scenesOf({}).cost;
    EXPECT_TRUE(empty.reading.series.isEmpty());
    EXPECT_EQ(empty.reading.maxValue, 0);
    EXPECT_EQ(empty.reading.summary, "7 days. Total $0.00.");
}

TEST(HistoryChartSceneTest, TooltipsOrderRowsAndColourOnlyMarkedSeries)
{
    QList<std::tuple<QString, QString, double, qint64>> six;
    // Costs run from 10 for p0 down to 5 for p5, 45 in all. The sixth project, p5, has no name of
    // its own in the chart and is counted as the remainder.
    for (int i = 0; i < 6; ++i)
        six.append({QStringLiteral("p%1").arg(i), "m", 10.0 - i, 1});
    const auto set = scenesOf({record("2026-01-04", six), record("2026-01-05", {{"p5", "m", 0.5, 1}}, {{"alpha", 3000}, {"beta", 900}})});
    // A day without any amount gives no tooltip at all, not an empty card.
    EXPECT_FALSE(set.cost.tooltip(day("2026-01-03")));
    // The remainder alone: one row in the remainder's colour.
    const auto other = set.cost.tooltip(day("2026-01-05"));
    ASSERT_TRUE(other);
    ASSERT_EQ(other->rows.size(), 1);
    EXPECT_EQ(other->rows[0], (HistoryTooltipContent::Row {0, "Other", "$0.50", ChartColor {ChartColor::Kind::other, 0}}));
    const auto full = set.cost.tooltip(day("2026-01-04"));
    ASSERT_EQ(full->rows.size(), 6);
    EXPECT_EQ(full->total, "$45.00");
    EXPECT_EQ(full->rows.last().name, "Other");

    ASSERT_TRUE(set.waits);
    const HistoryChartScene& waits = *set.waits;
    EXPECT_TRUE(waits.legend.isEmpty());
    ASSERT_EQ(waits.bars.size(), 1);
    // Waits are recorded in seconds but charted in hours: 3000 + 900 = 3900 s, about 1.083 h,
    // printed as "1h 5m".
    EXPECT_DOUBLE_EQ(waits.bars[0].end, 3900.0 / 3600);
    EXPECT_EQ(waits.bars[0].color.kind, ChartColor::Kind::wait);
    EXPECT_EQ(waits.total, "1h 5m");
    const auto card = waits.tooltip(day("2026-01-05"));
    ASSERT_TRUE(card);
    // The waits chart has a single bar colour and no legend, so a colour beside a name would point
    // to nothing.
    EXPECT_FALSE(card->rows[0].color);
    EXPECT_EQ(waits.reading.series[0].points.last().text, "Mon, Jan 5: 1h 5m (alpha 50m, beta 15m)");
    // Days without waiting still get a point, so the reading covers the whole week from its first
    // day.
    EXPECT_EQ(waits.reading.series[0].points.first().text, "Tue, Dec 30: 0s");
}

// What the value axis prints for a chart whose largest day is `largest`.
QStringList axisTexts(const HistoryChartScene& scene, double largest)
{
    QStringList texts;
    // Each mark is printed by the same scene that placed it, because the step and the label format
    // must agree on what can be shown exactly.
    for (const double mark : scene.yTicks(largest))
        texts.append(scene.yLabel(mark));
    return texts;
}

TEST(HistoryChartSceneTest, ValueAxisMarksPrintDistinctExactAmounts)
{
    // The recorded second is there just to obtain a waits scene. yTicks takes the largest value as
    // an argument, so the record's own amounts don't shape the cases.
    const auto set = scenesOf({record("2026-01-03", {}, {{"x", 1}})});
    ASSERT_TRUE(set.waits);
    struct Case {
        // Points into `set`, which has to outlive the cases.
        const HistoryChartScene* scene;
        double largest;
        QStringList texts;
    };
    // Steps are round in the unit that gets printed. For 1.0833, dollars go by 0.50 up to "$1.50"
    // and hours by 30 minutes up to "1.5h". No step is finer than a cent, a token or a minute, as
    // smaller ones would repeat labels.
    const QList<Case> cases {
        // Nothing yet: an axis up to one unit.
        {&set.cost, 0, {"$0", "$0.25", "$0.50", "$0.75", "$1"}},
        {&set.tokens, 0, {"0", "1"}},
        {&*set.waits, 0, {"0", "20m", "40m", "1h"}},
        // Less than a cent, a few cents, a few dollars, thousands.
        {&set.cost, 0.0004, {"$0", "$0.01"}},
        {&set.cost, 0.003, {"$0", "$0.01"}},
        {&set.cost, 0.0149, {"$0", "$0.01", "$0.02"}},
        {&set.cost, 0.07, {"$0", "$0.02", "$0.04", "$0.06", "$0.08"}},
        {&set.cost, 0.1, {"$0", "$0.05", "$0.10"}},
        {&set.cost, 1.0833, {"$0", "$0.50", "$1", "$1.50"}},
        {&set.cost, 37, {"$0", "$10", "$20", "$30", "$40"}},
        {&set.cost, 1234.5, {"$0", "$500", "$1000", "$1500"}},
        // A handful of tokens, then millions.
        {&set.tokens, 3, {"0", "1", "2", "3"}},
        {&set.tokens, 7, {"0", "2", "4", "6", "8"}},
        {&set.tokens, 9, {"0", "5", "10"}},
        {&set.tokens, 1250, {"0", "500", "1K", "1.5K"}},
        {&set.tokens, 2'500'000, {"0", "1M", "2M", "3M"}},
        // Seconds, minutes and hours waited.
        {&*set.waits, 10.0 / 3600, {"0", "1m"}},
        {&*set.waits, 2.0 / 60, {"0", "1m", "2m"}},
        {&*set.waits, 6.0 / 60, {"0", "2m", "4m", "6m"}},
        {&*set.waits, 0.75, {"0", "20m", "40m", "1h"}},
        {&*set.waits, 1.0833, {"0", "30m", "1h", "1.5h"}},
        {&*set.waits, 5, {"0", "2h", "4h", "6h"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(axisTexts(*c.scene, c.largest), c.texts) << c.scene->title.toStdString() << " " << c.largest;

    // Across every scale: marks from 0 up to the largest day, no more than
    // six, and never two that print alike.
    for (const HistoryChartScene* scene : {&set.cost, &set.tokens, &*set.waits}) {
        // Multiplying by 1.37 takes about seven samples in each power of ten, across twenty
        // powers, so the largest value falls at many places between round steps.
        for (double largest = 1e-7; largest < 1e13; largest *= 1.37) {
            const QList<double> marks = scene->yTicks(largest);
            const QStringList texts = axisTexts(*scene, largest);
            ASSERT_GE(marks.size(), 2);
            EXPECT_LE(marks.size(), 6);
            EXPECT_EQ(marks.first(), 0);
            // The small allowance covers rounding in a last mark that should equal the largest
            // value.
            EXPECT_GE(marks.last(), largest * (1 - 1e-9));
            // A set drops duplicates, so equal sizes mean that no two labels are the same.
            EXPECT_EQ(QSet<QString>(texts.cbegin(), texts.cend()).size(), texts.size())
                << scene->title.toStdString() << " " << largest << ": " << texts.join(", ").toStdString();
        }
    }
    // Damaged figures still give an axis.
    for (const double largest : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -5.0})
        EXPECT_EQ(axisTexts(set.cost, largest), QStringList({"$0", "$0.25", "$0.50", "$0.75", "$1"}));
    // The largest finite double isn't treated as damaged; the call must still return, with marks
    // that start at 0.
    EXPECT_EQ(set.cost.yTicks(std::numeric_limits<double>::max()).first(), 0);
}

TEST(HistoryChartSceneTest, DayLabelsFollowTheLocale)
{
    const QDateTime monday = day("2026-01-05");
    EXPECT_EQ(HistoryDayLabel::full(monday, newYork, us), "Mon, Jan 5");
    EXPECT_EQ(HistoryDayLabel::axis(monday, HistoryRange::month, newYork, us), "Jan 5");
    // The weekly axis shows the weekday and leaves out the month, which the monthly axis keeps.
    EXPECT_EQ(HistoryDayLabel::axis(monday, HistoryRange::week, newYork, us), "Mon, 5");
    const QLocale german(QLocale::German, QLocale::Germany);
    // The first flag adds the weekday. The order and the dot after the day come from the German
    // locale, not from a fixed pattern.
    EXPECT_EQ(HistoryDayLabel::reducedFormat(german, true, true), "ddd, d. MMM");
    EXPECT_EQ(HistoryDayLabel::reducedFormat(german, false, true), "d. MMM");
}

} // namespace
} // namespace pomarel
