/*
 * Checks the weekly report from its calendar to the text of its alert. Every date is paired with
 * an explicit zone, so week keys and due times don't hang on the machine's own zone. Day records
 * built by the two helpers go into summary() as two lists, the reported week and the one before
 * it, and alert() turns the result into a message, or into nothing when no tokens were used.
 */
#include "Services/Usage/WeeklyReport.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace WeeklyReport;

DayAggregate day(QString key, QList<DayAggregate::Usage> usage, double waitSec = 0)
{
    DayAggregate record;
    record.day = std::move(key);
    record.usage = std::move(usage);
    record.waitTotalSec = waitSec;
    return record;
}

// The counts after `tokens` stay zero, so the token totals expected below are plain sums of this
// argument.
DayAggregate::Usage row(QString project, qint64 tokens, double cost, QString agent = "claude")
{
    return DayAggregate::Usage {std::move(project), std::move(agent), "m", tokens, 0, 0, 0, cost};
}

TEST(WeeklyReportTest, WeekKeys)
{
    const Calendar utc(QTimeZone::utc());
    // ISO weeks belong to the year that holds their Thursday: this Friday's week has 31 December
    // 2020, the next line's has 2 January 2025.
    EXPECT_EQ(weekKey(QDateTime(QDate(2021, 1, 1), QTime(12, 0), QTimeZone::utc()), utc), "2020-W53");
    EXPECT_EQ(weekKey(QDateTime(QDate(2024, 12, 30), QTime(12, 0), QTimeZone::utc()), utc), "2025-W01");
    // Sunday late evening in Tokyo is already Monday there, but not in UTC.
    const Calendar tokyo(QTimeZone("Asia/Tokyo"));
    const QDateTime sundayUtc(QDate(2025, 3, 9), QTime(20, 0), QTimeZone::utc());
    EXPECT_EQ(weekKey(sundayUtc, utc), "2025-W10");
    EXPECT_EQ(weekKey(sundayUtc, tokyo), "2025-W11");
    // 20:00 UTC is 05:00 on Monday in Tokyo, so the start is that same day's local midnight.
    EXPECT_EQ(weekStart(sundayUtc, tokyo), QDateTime(QDate(2025, 3, 10), QTime(0, 0), QTimeZone("Asia/Tokyo")));
}

TEST(WeeklyReportTest, DueFromMondayNineInTwoZonesAndAcrossAClockChange)
{
    struct Case {
        const char* zone;
        QDate date;
        QTime time;
        std::optional<QString> lastSent;
        // The key of the week the report goes out in, not of the week it covers; empty when
        // nothing is due.
        std::optional<QString> expected;
    };
    // A Monday that was missed is made up later in the week at any hour, hence Wednesday 03:00 is
    // due. Only a key of the same week in `lastSent` holds the report back; last week's doesn't.
    const Case cases[] = {
        {"America/New_York", QDate(2025, 3, 10), QTime(8, 59), std::nullopt, std::nullopt},
        {"America/New_York", QDate(2025, 3, 10), QTime(9, 0), std::nullopt, "2025-W11"},
        {"America/New_York", QDate(2025, 3, 12), QTime(3, 0), std::nullopt, "2025-W11"},
        {"America/New_York", QDate(2025, 3, 12), QTime(3, 0), "2025-W11", std::nullopt},
        {"America/New_York", QDate(2025, 3, 10), QTime(9, 0), "2025-W10", "2025-W11"},
        // The Monday after Europe's spring clock change (30 March 2025).
        {"Europe/Berlin", QDate(2025, 3, 31), QTime(8, 59), std::nullopt, std::nullopt},
        {"Europe/Berlin", QDate(2025, 3, 31), QTime(9, 0), std::nullopt, "2025-W14"},
        // The Sunday of the change is still last week.
        {"Europe/Berlin", QDate(2025, 3, 30), QTime(23, 0), "2025-W13", std::nullopt},
        {"Europe/Berlin", QDate(2025, 10, 27), QTime(8, 59, 59), std::nullopt, std::nullopt},
        {"Europe/Berlin", QDate(2025, 10, 27), QTime(9, 0), std::nullopt, "2025-W44"},
    };
    for (const Case& c : cases) {
        const QTimeZone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + c.date.toString().toStdString() + " " + c.time.toString().toStdString());
        EXPECT_EQ(due(QDateTime(c.date, c.time, zone), c.lastSent, Calendar(zone)), c.expected);
    }
}

TEST(WeeklyReportTest, SummaryAndText)
{
    const QList<DayAggregate> last {
        day("2025-03-03", {row("a", 2'000'000, 100), row("b", 400'000, 50)}, 3600),
        day("2025-03-04", {row("b", 100'000, 0)}, 1800),
    };
    const QList<DayAggregate> before {day("2025-02-24", {row("a", 10, 120)})};
    const Summary s = summary(last, before);
    // Cost is 100 + 50 + 0, waiting is (3600 + 1800) / 3600 = 1.5 hours, and the change is 150 /
    // 120 - 1 = 0.25, shown below as +25%.
    EXPECT_EQ(s, (Summary {150, 2'500'000, QString("a"), 1.5, 150.0 / 120 - 1}));
    const std::optional<UserAlert> alert = WeeklyReport::alert(s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Your agents last week");
    EXPECT_EQ(alert->body, "$150 at API prices · 2.5M tokens\n+25% vs the week before\nTop project: a\nAgents waited 1.5 h for you");
    EXPECT_TRUE(alert->opensHistory);
    EXPECT_FALSE(alert->resumable);

    // Codex only, no week before, short waits.
    const Summary codex = summary({day("2025-03-03", {row("c", 42, 0, "codex")}, 300)}, {});
    EXPECT_FALSE(codex.topProject);
    EXPECT_FALSE(codex.costChange);
    // A wait of 300 seconds is too short to get a line of its own.
    EXPECT_EQ(WeeklyReport::alert(codex)->body, "$0.00 at API prices · 42 tokens");
    // The week before has a day but no cost, so there is no base for a percentage and that line is
    // left out.
    EXPECT_EQ(WeeklyReport::alert(summary({day("d", {row("x", 1, 12.5)})}, {day("e", {})}))->body,
        "$12.50 at API prices · 1 token\nTop project: x");
    EXPECT_TRUE(WeeklyReport::alert(summary({day("d", {row("x", 1, 10)})}, {day("e", {row("x", 1, 10)})}))->body.contains("+0% vs"));
    // 95 / 100 - 1 gives -5%; the newline in the pattern makes sure no plus sign stands before the
    // minus.
    EXPECT_TRUE(WeeklyReport::alert(summary({day("d", {row("x", 1, 95)})}, {day("e", {row("x", 1, 100)})}))->body.contains("\n-5% vs"));
    // No tokens: nothing to post.
    EXPECT_FALSE(WeeklyReport::alert(summary({day("d", {})}, {})));
}

} // namespace
} // namespace pomarel
