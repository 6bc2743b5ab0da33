/*
 * Feeds daily usage and wait records to HistoryModel and checks the axis, stacked series, legend,
 * totals and project list it builds. Every build is given its own current time and the Berlin
 * calendar, so the results don't depend on the clock or zone of the machine. The axis helpers and
 * the whole-number conversions are also tested directly. Much of the data is awkward on purpose:
 * ties, repeated or unreadable days, NaN costs, and sums past the integer limit.
 */
#include "Model/HistoryAxis.h"
#include "Model/HistoryModel.h"
#include "Model/WholeNumber.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace pomarel {
namespace {

// This zone changes its clocks on 29 March 2026, which the tick test relies on.
const Calendar berlin(QTimeZone("Europe/Berlin"));

// A moment within the day, used as the current time. It isn't midnight, so the model has to find
// the start of the day itself.
QDateTime at(const QString& key, int hour = 15)
{
    return berlin.startOfDay(QDate::fromString(key, Qt::ISODate)).addSecs(hour * 3600);
}

// The midnight by which axis days, segments and day totals are identified; a lookup with any other
// time of that day would need converting first.
QDateTime day(const QString& key)
{
    return berlin.startOfDay(QDate::fromString(key, Qt::ISODate));
}

// The agent is the same for all rows, and input is the only token count set, so a row's tokens
// equal its last argument.
DayAggregate::Usage row(const QString& project, const QString& model, double cost, qint64 input = 0)
{
    DayAggregate::Usage u;
    u.project = project;
    u.agent = QStringLiteral("claude");
    u.model = model;
    u.input = input;
    u.costUSD = cost;
    return u;
}

DayAggregate record(const QString& key, QList<DayAggregate::Usage> usage, QList<DayAggregate::Wait> waits = {})
{
    DayAggregate r;
    r.day = key;
    r.usage = std::move(usage);
    r.setWaits(std::move(waits));
    return r;
}

TEST(HistoryModelTest, EmptyRecordsStillHaveAnAxis)
{
    for (const HistoryRange range : HistoryRanges::all()) {
        const HistoryModel m = HistoryModel::build({}, range, at("2026-03-20"), "Other", berlin);
        EXPECT_EQ(m.axisDays.size(), HistoryRanges::days(range));
        EXPECT_EQ(m.axisDays.last(), day("2026-03-20"));
        EXPECT_EQ(m.totals, HistoryTotals {});
        EXPECT_TRUE(m.cost.legend.isEmpty() && m.cost.segments.isEmpty() && m.cost.dayTotals.isEmpty());
        EXPECT_FALSE(m.cost.peakDay());
        EXPECT_TRUE(m.projects.isEmpty());
        EXPECT_TRUE(m.isEmpty());
        EXPECT_EQ(m.domain.lower, m.axisDays.first());
        // The domain ends at the midnight after today, which leaves the last day a full column.
        EXPECT_EQ(m.domain.upper, day("2026-03-21"));
    }
}

// Ticks are 1, 7 or 14 days apart and counted from the end, so today always has one. In a month of
// 30 days they sit at 29, 22, 15, 8 and 1; counting from the front would leave the odd days at
// today's end.
TEST(HistoryModelTest, TicksCountBackFromToday)
{
    struct Case {
        HistoryRange range;
        QList<int> positions;
    };
    for (const Case& c : {Case {HistoryRange::week, {0, 1, 2, 3, 4, 5, 6}}, Case {HistoryRange::month, {1, 8, 15, 22, 29}},
             Case {HistoryRange::quarter, {5, 19, 33, 47, 61, 75, 89}}}) {
        // Across the spring clock change, where one day is 23 hours long.
        const QList<QDateTime> days = HistoryAxis::days(c.range, at("2026-04-10", 23), berlin);
        QList<QDateTime> expected;
        for (const int p : c.positions)
            expected.append(days[p]);
        EXPECT_EQ(HistoryAxis::ticks(c.range, at("2026-04-10", 23), berlin), expected) << int(c.range);
        // Every axis day must be a real midnight. Going back 24 hours from 30 March would land on
        // 23:00 of the 28th, because the 29th has just 23 hours.
        for (const QDateTime& d : days)
            EXPECT_EQ(berlin.startOfDay(d), d);
    }
}

// The arguments are the largest value, the number of steps aimed at, and how many parts one unit
// has. For 37, four steps need at least 9.25 each, and the next round step is 10, giving marks up
// to 40.
TEST(HistoryModelTest, ValueTicksAtRoundStepsReachingTheLargestDay)
{
    EXPECT_EQ(HistoryAxis::valueTicks(0, 4, 100), QList<double>({0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(HistoryAxis::valueTicks(1.0833, 4, 100), QList<double>({0, 0.5, 1, 1.5}));
    EXPECT_EQ(HistoryAxis::valueTicks(37, 4), QList<double>({0, 10, 20, 30, 40}));
    EXPECT_EQ(HistoryAxis::valueTicks(2'500'000, 4), QList<double>({0, 1e6, 2e6, 3e6}));
    // NaN is handled like an empty chart, with an axis up to 1.
    EXPECT_EQ(HistoryAxis::valueTicks(std::nan(""), 4).last(), 1);
    // Never a step below one part: whole units, cents, minutes.
    EXPECT_EQ(HistoryAxis::valueTicks(0.3, 4), QList<double>({0, 1}));
    EXPECT_EQ(HistoryAxis::valueTicks(0.003, 4, 100), QList<double>({0, 0.01}));
    // With 60 parts the step is round in minutes: half an hour is 30 parts, four steps need 7.5
    // each, so the marks are 10 minutes apart.
    EXPECT_EQ(HistoryAxis::valueTicks(0.5, 4, 60), QList<double>({0, 10.0 / 60, 20.0 / 60, 30.0 / 60}));
}

// A legend holds up to five names, and whatever has a positive value beyond those is joined under
// the given remainder name.
TEST(HistoryModelTest, FiveNamesAndARemainder)
{
    struct Case {
        const char* what;
        QList<double> costs; // one project per cost, named p0, p1, …
        QStringList legend;
        bool hasOther;
    };
    const QList<Case> cases {
        {"fewer than five", {3, 1}, {"p0", "p1"}, false},
        {"exactly five", {5, 4, 3, 2, 1}, {"p0", "p1", "p2", "p3", "p4"}, false},
        {"six", {6, 5, 4, 3, 2, 1}, {"p0", "p1", "p2", "p3", "p4", "Other"}, true},
        // p4 and p5 tie for the fifth place: the one first by name is named.
        {"tie for fifth", {6, 5, 4, 3, 2, 2}, {"p0", "p1", "p2", "p3", "p4", "Other"}, true},
        // Zero and negative values are not names at all.
        {"zero and negative", {2, 0, -1}, {"p0"}, false},
    };
    for (const Case& c : cases) {
        QList<DayAggregate::Usage> rows;
        for (int i = 0; i < c.costs.size(); ++i)
            rows.append(row(QStringLiteral("p%1").arg(i), "m", c.costs[i]));
        const HistoryModel m = HistoryModel::build({record("2026-03-20", rows)}, HistoryRange::week, at("2026-03-20"), "Other", berlin);
        QStringList names;
        for (const auto& item : m.cost.legend)
            names.append(item.name);
        EXPECT_EQ(names, c.legend) << c.what;
        // The emptiness check comes first because last() must not be called on an empty list.
        EXPECT_EQ(!m.cost.legend.isEmpty() && m.cost.legend.last().isOther, c.hasOther) << c.what;
        // Every project is listed, the ones that cost nothing too.
        EXPECT_EQ(m.projects.size(), c.costs.size()) << c.what;
    }
}

// On the first day the projects cost 6, 5, 4, 3, 2 and 1, and p5 adds 0.5 on the second. p5 comes
// sixth over the whole week, so it counts as the remainder on both days, even where it is alone.
TEST(HistoryModelTest, RemainderTakesTheSixthNameAndStacksOnTop)
{
    QList<DayAggregate::Usage> rows;
    for (int i = 0; i < 6; ++i)
        rows.append(row(QStringLiteral("p%1").arg(i), "m", 6 - i));
    const HistoryModel m = HistoryModel::build(
        {record("2026-03-19", rows), record("2026-03-20", {row("p5", "m", 0.5)})}, HistoryRange::week, at("2026-03-20"), "Other", berlin);
    ASSERT_EQ(m.cost.legend.size(), 6);
    EXPECT_TRUE(m.cost.legend[5].isOther);
    // The last day holds only the remainder: one piece, at the bottom, on top.
    const StackedSeries::Segment only = m.cost.segments.last();
    // In order: day, legend index, value, start and whether it is the top piece. The index stays 5
    // although nothing lies below it.
    EXPECT_EQ(only, (StackedSeries::Segment {day("2026-03-20"), 5, 0.5, 0, true}));
    // The first day's pieces stack in legend order.
    EXPECT_EQ(m.cost.segments[1].start, 6);
    // The start of the remainder is the sum of the five named pieces under it, 20.
    EXPECT_EQ(m.cost.segments[5].start, 6 + 5 + 4 + 3 + 2);
    EXPECT_TRUE(m.cost.segments[5].isTop);
    EXPECT_FALSE(m.cost.segments[4].isTop);
    // A series total runs over all days: 1 from the first and 0.5 from the second.
    EXPECT_EQ(m.cost.total(5), 1.5);
    EXPECT_EQ(m.cost.peakDay(), day("2026-03-19"));
    // The id joins the day's epoch seconds and the legend index, so it is unique for each piece of
    // a chart.
    EXPECT_EQ(m.cost.segments[0].id(), QString::number(day("2026-03-19").toSecsSinceEpoch()) + ".0|0");
}

TEST(HistoryModelTest, EntriesPutTheRemainderLastAndKeepLegendOrderOnTies)
{
    // With the second day added, c reaches 8 and d 7, so the legend runs a, b, c, d, e and z
    // becomes the remainder with 4.
    QList<DayAggregate::Usage> rows {row("a", "m", 9), row("b", "m", 8), row("c", "m", 7), row("d", "m", 6), row("e", "m", 5)};
    const HistoryModel m = HistoryModel::build(
        {record("2026-03-19", rows), record("2026-03-20", {row("d", "m", 1), row("c", "m", 1), row("z", "m", 4)})},
        HistoryRange::week, at("2026-03-20"), "Other", berlin);
    const auto entries = m.cost.entries(day("2026-03-20"));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name, "c"); // equal values: lower legend index first
    EXPECT_EQ(entries[1].name, "d");
    EXPECT_EQ(entries[2].name, "Other"); // last although the largest
    // A day with no pieces gives an empty list.
    EXPECT_TRUE(m.cost.entries(day("2026-03-18")).isEmpty());
}

TEST(HistoryModelTest, RecordsOfOneDateCountTogether)
{
    // Two records name the same day (one written as "2026-3-20"): the day's
    // pieces, total and breakdown all hold both.
    const HistoryModel m = HistoryModel::build(
        {record("2026-03-20", {row("a", "m", 2)}), record("2026-3-20", {row("a", "m", 3), row("b", "m", 1)})},
        HistoryRange::week, at("2026-03-20"), "Other", berlin);
    double stacked = 0;
    for (const auto& s : m.cost.segments)
        stacked += s.value;
    // The two records of a merge into one piece of 2 + 3 = 5, and b adds a second piece of 1.
    // Handling each record separately would give three pieces.
    EXPECT_EQ(m.cost.segments.size(), 2);
    EXPECT_EQ(stacked, 6);
    EXPECT_EQ(m.cost.dayTotals.value(day("2026-03-20")), 6);
    EXPECT_EQ(m.cost.entries(day("2026-03-20"))[0].value, 5);
}

// A key that can't be read as a date has no place on the axis, but its cost and tokens were still
// spent. The model therefore isn't empty even though it has no segments.
TEST(HistoryModelTest, UnreadableDayKeyCountsOnlyInTotalsAndProjects)
{
    const HistoryModel m = HistoryModel::build(
        {record("garbage", {row("a", "m", 2, 100)}), record("2026-02-30x", {}, {{"w", 30}})}, HistoryRange::week,
        at("2026-03-20"), "Other", berlin);
    EXPECT_TRUE(m.cost.segments.isEmpty());
    EXPECT_EQ(m.totals.cost, 2);
    EXPECT_EQ(m.totals.tokens, 100);
    ASSERT_EQ(m.projects.size(), 1);
    EXPECT_FALSE(m.isEmpty());
}

TEST(HistoryModelTest, ProjectsByCostThenTokensThenName)
{
    const HistoryModel m = HistoryModel::build({record("2026-03-20",
                                                   {row("b", "m", 1, 5), row("a", "m", 1, 5), row("c", "m", 1, 9),
                                                       row("d", "m", 3), row("nan", "m", std::nan(""))})},
        HistoryRange::week, at("2026-03-20"), "Other", berlin);
    QStringList order;
    for (const auto& p : m.projects)
        order.append(p.project);
    // d leads on cost. The next three cost 1 each, so c comes first with 9 tokens, and a and b,
    // equal there too, go by name. The NaN cost sorts last.
    EXPECT_EQ(order, QStringList({"d", "c", "a", "b", "nan"}));
    // 3 of 3 + 1 + 1 + 1. The NaN row must add nothing to the sum, or every share would become
    // NaN.
    EXPECT_DOUBLE_EQ(m.share(m.projects[0]), 0.5);
    const HistoryModel free = HistoryModel::build({record("2026-03-20", {row("a", "m", 0)})}, HistoryRange::week, at("2026-03-20"), "Other", berlin);
    // With a total cost of zero the share is 0, not the NaN that 0 / 0 would give.
    EXPECT_EQ(free.share(free.projects[0]), 0);
}

// Each count fits, but the two together exceed qint64, and signed overflow is undefined in C++.
// Sums therefore stop at the limit, both in the totals and per project.
TEST(HistoryModelTest, TokenSumsHoldAtTheLimit)
{
    const qint64 big = std::numeric_limits<qint64>::max() - 10;
    const HistoryModel m = HistoryModel::build(
        {record("2026-03-19", {row("a", "m", 1, big)}), record("2026-03-20", {row("a", "m", 1, big)})},
        HistoryRange::week, at("2026-03-20"), "Other", berlin);
    EXPECT_EQ(m.totals.tokens, std::numeric_limits<qint64>::max());
    EXPECT_EQ(m.projects[0].tokens, std::numeric_limits<qint64>::max());
    EXPECT_EQ(WholeNumber::saturatingAdd(std::numeric_limits<qint64>::min(), -1), std::numeric_limits<qint64>::min());
}

TEST(HistoryModelTest, WholeNumbersOnlyFromShowableValues)
{
    EXPECT_EQ(WholeNumber::truncated(59.9), 59);
    // Truncation goes towards zero, so this is -2 and not -3.
    EXPECT_EQ(WholeNumber::truncated(-2.7), -2);
    EXPECT_FALSE(WholeNumber::truncated(std::nan("")));
    EXPECT_FALSE(WholeNumber::truncated(std::numeric_limits<double>::infinity()));
    // Just above 2^63, about 9.22e18, so it can't be held in a qint64, and converting it would be
    // undefined.
    EXPECT_FALSE(WholeNumber::truncated(9.3e18));
    // -2^63 is exactly representable as a double and is itself the smallest qint64, so it must be
    // accepted.
    EXPECT_EQ(WholeNumber::truncated(-9223372036854775808.0), std::numeric_limits<qint64>::min());
}

} // namespace
} // namespace pomarel
