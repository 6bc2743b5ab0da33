/*
 * Builds a week's history from two days of usage and checks the answer made from it for the phone:
 * the order of the series, the gathering of small projects, one row per day and the rounding to
 * whole cents and seconds. The calendar's time zone decides which day is today.
 */
#include "Model/UsageHistoryPhone.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

using Usage = RelayMessage::UsageHistory;

DayAggregate day(const char* key, QList<DayAggregate::Usage> usage, double waited)
{
    DayAggregate made;
    made.day = QString::fromLatin1(key);
    made.usage = std::move(usage);
    made.setWaits({{QStringLiteral("claude"), waited}});
    return made;
}

// All tokens go into the first of the four counts, so a row's total is simply the number passed
// in.
DayAggregate::Usage row(const QString& project, const char* model, qint64 tokens, double cost)
{
    return {project, QStringLiteral("claude"), QString::fromLatin1(model), tokens, 0, 0, 0, cost};
}

} // namespace

TEST(UsageHistoryPhone, TheHistoryModelsChartsBecomeTheAnswer)
{
    // Seven projects: five named, the rest gathered; two models.
    QList<DayAggregate::Usage> monday;
    // Project i costs 1 + i dollars and uses 1000 * (i + 1) tokens. Even ones use haiku, 1000 +
    // 3000 + 5000 + 7000 = 16000, and odd ones opus, 2000 + 4000 + 6000 = 12000.
    for (int i = 0; i < 7; ++i)
        monday.append(row(QStringLiteral("project %1").arg(i), i % 2 ? "opus" : "haiku", 1000 * (i + 1), 1.0 + i));
    const QList<DayAggregate> days {
        day("2026-12-14", monday, 840.4),
        day("2026-12-16", {row(QStringLiteral("project 6"), "opus", 5, 0.005)}, 0),
    };
    // Evening of the 16th in Los Angeles, the 17th in UTC.
    const Calendar calendar(QTimeZone(QByteArray("America/Los_Angeles")));
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-17T03:00:00Z"), Qt::ISODate);
    const HistoryModel model
        = HistoryModel::build(days, HistoryRange::week, now, QStringLiteral("Other"), calendar);

    // The 5 limits the named cost series; whatever is left shares one closing series, hence six
    // below.
    const Usage usage = UsageHistoryPhone::answer(QStringLiteral("r"), model, calendar, 5);
    EXPECT_EQ(usage.today, "2026-12-16");
    EXPECT_EQ(usage.days, 7);
    ASSERT_EQ(usage.costSeries->size(), 6);
    EXPECT_EQ(usage.costSeries->first().name, "project 6");
    EXPECT_EQ(usage.costSeries->last(), Usage::Series::rest());
    EXPECT_EQ(usage.tokenSeries->size(), 2);
    ASSERT_EQ(usage.rows->size(), 7);
    // Projects 6 down to 2 named ($7 to $3), 1 and 0 ($2 + $1) gathered.
    EXPECT_EQ(usage.rows->at(4), (Usage::Row {"2026-12-14", 840, {700, 600, 500, 400, 300, 300}, {16000, 12000}}));
    EXPECT_EQ(usage.rows->at(5), (Usage::Row {"2026-12-15", 0, {0, 0, 0, 0, 0, 0}, {0, 0}}));
    // Half a cent rounds up to 1. The week ends today, so this last row is the 16th.
    EXPECT_EQ(usage.rows->last().cost, (QList<qint64> {1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(usage.projects->size(), 7);
    // The project list is not gathered. $7 + $0.005 rounds to 701 cents, and 7000 + 5 tokens give
    // 7005.
    EXPECT_EQ(usage.projects->first(), (Usage::Project {"project 6", 701, 7005}));
    EXPECT_TRUE(RelayMessage(usage).encoded());
}
