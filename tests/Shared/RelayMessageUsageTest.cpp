// Usage history answers: amounts, names, days and the size budget.
#include "Platform/Calendar.h"
#include "Shared/RelayMessage.h"

#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;

namespace {

using Usage = RelayMessage::UsageHistory;
// NaN compares unequal even to itself, so it serves only as input here; the expected amounts are
// integers.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The name must be one the time zone database knows, such as "Asia/Tokyo"; QTimeZone is invalid
// for an unknown one.
Calendar zone(const char* name)
{
    return Calendar(QTimeZone(QByteArray(name)));
}

// The trailing Z in the text makes Qt::ISODate produce a UTC time, so results do not depend on the
// zone of the machine.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Gives the encoded size in bytes, the figure the budget limits. The answer must be encodable,
// since the optional is dereferenced directly.
qsizetype sizeOf(const Usage& usage)
{
    return RelayMessage(usage).encoded()->size();
}

// Builds an answer whose days all have the same figures, with one list of series used for both
// costs and tokens. The clock is fixed at noon UTC on 2026-12-16, so size depends only on the
// arguments.
Usage answerWith(qint64 days, const QList<Usage::Series>& series, const Usage::DayFigures& everyDay,
    const QList<Usage::ProjectFigures>& projects)
{
    return Usage::answer(
        "r", days, utc("2026-12-16T12:00:00Z"), zone("UTC"), series, series, [&](const QString&) { return everyDay; },
        projects, 1);
}

} // namespace

TEST(RelayMessageUsage, Amounts)
{
    // The parts add up to the rounded total. Three times 0.014 is 4.2 cents, so 4: each part gets
    // 1 and the cent left over goes to the first. Two halves of a cent make 1, again for the
    // first. Negative and non-finite parts count as 0 without spoiling the others, and 1e20 stops
    // at 9000000000000000.
    const struct {
        QList<double> dollars;
        QList<qint64> cents;
    } splits[] = {
        {{0.333, 0.333, 0.334}, {33, 33, 34}},
        {{0.005, 0.005}, {1, 0}},
        {{0.125}, {13}},
        {{}, {}},
        {{-1, notANumber, 0.01, infinity}, {0, 0, 1, 0}},
        {{0.014, 0.014, 0.014}, {2, 1, 1}},
        {{1e20}, {9000000000000000}},
    };
    for (const auto& c : splits)
        EXPECT_EQ(Usage::centsSplit(c.dollars), c.cents) << c.dollars.size();

    // Halves round up: 0.125 dollars is 12.5 cents and gives 13, and 2.5 as a whole amount gives
    // 3. Negative values and NaN give 0, and both functions share the upper bound of
    // 9000000000000000.
    const struct {
        double value;
        qint64 cents, whole;
    } amounts[] = {
        {0.125, 13, 0},
        {2.5, 250, 3},
        {0.004, 0, 0},
        {-5, 0, 0},
        {0, 0, 0},
        {notANumber, 0, 0},
        {-infinity, 0, 0},
        {9e16, 9000000000000000, 9000000000000000},
        {1e300, 9000000000000000, 9000000000000000},
    };
    for (const auto& c : amounts) {
        EXPECT_EQ(Usage::cents(c.value), c.cents) << c.value;
        EXPECT_EQ(Usage::wholeAmount(c.value), c.whole) << c.value;
    }
}

TEST(RelayMessageUsage, AnAnswerHasOneRowPerDayEndingToday)
{
    // The name holds spaces and a right-to-left override; both must be gone in the answer, leaving
    // "api".
    const QList<Usage::Series> series {Usage::Series::named(QStringLiteral(" \u202Eapi ")), Usage::Series::rest()};
    // Each project breaks a different rule: a blank name with negative tokens, a name of 41
    // characters, and a token count above the upper bound.
    QList<Usage::ProjectFigures> projects {{QStringLiteral("   "), 0.125, -5}, {QString(41, u'p'), 1, 12},
        {QStringLiteral("big"), 2, std::numeric_limits<qint64>::max()}};
    // Figures exist for one day only. They hold three costs for two series, so the third is
    // dropped before the split: 33.3 + 33.3 gives 67 cents, shared as 34 and 33.
    const auto figures = [](const QString& day) -> std::optional<Usage::DayFigures> {
        if (day == u"2026-12-17")
            return Usage::DayFigures {840.5, {0.333, 0.333, 0.334}, {98000, notANumber}};
        return std::nullopt;
    };
    // Late on the 16th in UTC is already the 17th in Tokyo.
    const Usage usage = Usage::answer(
        "r", 7, utc("2026-12-16T23:30:00Z"), zone("Asia/Tokyo"), series, series, figures, projects, 1700000000.5);
    EXPECT_EQ(usage.today, "2026-12-17");
    ASSERT_EQ(usage.rows->size(), 7);
    EXPECT_EQ(usage.rows->first().date, "2026-12-11");
    EXPECT_EQ(usage.rows->last(), (Usage::Row {"2026-12-17", 841, {34, 33}, {98000, 0}})); // 66.6 cents in all
    // A day without figures still gets a row, with one zero for each series, so positions in the
    // lists keep their meaning.
    EXPECT_EQ(usage.rows->first(), (Usage::Row {"2026-12-11", 0, {0, 0}, {0, 0}}));
    EXPECT_EQ(usage.costSeries->first().name, "api");
    EXPECT_EQ(usage.costSeries->last(), Usage::Series::rest());
    ASSERT_EQ(usage.projects->size(), 3);
    EXPECT_EQ(usage.projects->at(0), (Usage::Project {"\u2014", 13, 0}));
    // The limit is 40 characters with the ellipsis included, so 39 letters of the 41 remain.
    EXPECT_EQ(usage.projects->at(1).name, QString(39, u'p') + u'\u2026');
    EXPECT_EQ(usage.projects->at(2).tokens, 9000000000000000);
    EXPECT_FALSE(usage.error);

    // Around a change of clocks, and west of Greenwich.
    const Usage berlin = Usage::answer(
        "r", 30, utc("2026-04-10T00:30:00Z"), zone("Europe/Berlin"), {}, {},
        [](const QString&) { return std::nullopt; }, {}, 1);
    // Thirty days ending on 10 April are 10 in April and 20 in March, so the first is 12 March.
    // The clocks change within that span, on 29 March, and no date may be skipped or doubled.
    EXPECT_EQ(berlin.rows->first().date, "2026-03-12");
    EXPECT_EQ(berlin.rows->last().date, "2026-04-10");
    const Usage angeles = Usage::answer(
        "r", 90, utc("2026-12-16T05:00:00Z"), zone("America/Los_Angeles"), {}, {},
        [](const QString&) { return std::nullopt; }, {}, 1);
    // 05:00 UTC is 21:00 on the day before in Los Angeles.
    EXPECT_EQ(angeles.today, "2026-12-15");
    EXPECT_EQ(angeles.rows->size(), 90);
    // No series: every row still has both lists, empty.
    EXPECT_TRUE(RelayMessage(angeles).encoded()->contains(R"(["2026-12-15",0,[],[]])"));
    EXPECT_TRUE(RelayMessage(angeles).encoded()->contains(R"("costSeries":[])"));
}

TEST(RelayMessageUsage, AtMostSixSeriesAndFifteenProjects)
{
    QList<Usage::Series> series;
    QList<Usage::ProjectFigures> projects;
    for (int i = 0; i < 9; ++i)
        series.append(Usage::Series::named(QStringLiteral("s%1").arg(i)));
    for (int i = 0; i < 20; ++i)
        projects.append({QStringLiteral("p%1").arg(i), 1, 1});
    // Nine amounts a day go with nine series, so the amounts have to be cut together with the
    // series.
    const Usage usage = answerWith(7, series, {1, QList<double>(9, 1.0), QList<double>(9, 1.0)}, projects);
    EXPECT_EQ(usage.costSeries->size(), 6);
    EXPECT_EQ(usage.rows->first().cost.size(), 6);
    EXPECT_EQ(usage.projects->size(), 15);
    // The cut keeps the order given: p0 to p14 stay and p15 to p19 go.
    EXPECT_EQ(usage.projects->last().name, "p14");
}

TEST(RelayMessageUsage, FitsByDroppingProjectsAQuarterAtATime)
{
    QList<Usage::Series> series;
    for (int i = 0; i < 6; ++i)
        series.append(Usage::Series::named(QStringLiteral("series %1").arg(i)));
    QList<Usage::ProjectFigures> projects;
    // An emoji is one character but four bytes in UTF-8, so 39 of them make 156 bytes within the
    // 40 characters a name may have. Few projects are then enough to pass the budget.
    for (int i = 0; i < 15; ++i)
        projects.append({QStringLiteral("\U0001F600").repeated(39) + QString::number(i), 1e6, 1000000000000});
    // 90 days of large figures: close to the budget before any project.
    const Usage::DayFigures day {86400, QList<double>(6, 1234567.891), QList<double>(6, 123456789.0)};
    const qsizetype bare = sizeOf(answerWith(90, series, day, {}));
    // If the days alone were over the budget, dropping projects could not help and the checks
    // below would prove nothing.
    ASSERT_LT(bare, Usage::budget);

    const Usage fitted = answerWith(90, series, day, projects);
    ASSERT_FALSE(fitted.error);
    EXPECT_LE(sizeOf(fitted), Usage::budget);
    // The first count of 15, 12, 9, 7, 6, 5, 4, ... that fits as it is.
    qsizetype expected = 15;
    // An answer that returns as many projects as it was given had nothing dropped, so it fits. The
    // step is a quarter rounded down, 15 - 3 = 12 and 12 - 3 = 9. Below 5 it is fixed at 1,
    // because 3 / 4 is 0 and the loop would not end.
    while (expected > 0 && answerWith(90, series, day, projects.first(expected)).projects->size() != expected)
        expected -= expected < 5 ? 1 : expected / 4;
    EXPECT_EQ(fitted.projects->size(), expected);
    // Makes sure projects really were dropped, so that the comparison above has tested something.
    EXPECT_LT(expected, 15);

    // Too large even without projects: refused.
    const Usage::DayFigures huge {9e15, QList<double>(6, 9e13), QList<double>(6, 9e15)};
    const Usage refused = answerWith(90, series, huge, projects);
    // The answer must equal the refusal as a whole, with the same request id, number of days and
    // time.
    EXPECT_EQ(refused, Usage::refusal("r", 90, "too_large", 1));
}
