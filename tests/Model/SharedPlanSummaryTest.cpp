/*
 * Builds quota overviews of people sharing a plan and checks the summary made from them: who is
 * listed, in what order, and what is folded into the hidden count and share. Further tests cover
 * revoked people, stale reports and the short texts for percentages and ages. Times are reckoned
 * from one fixed moment that is passed in, so the results don't depend on the clock.
 */
#include "Model/SharedPlanSummary.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;

namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The last report lies a minute before now, so a person made here is not stale unless a test
// changes that.
QuotaPerson person(const char* id, std::optional<double> pct, bool isSelf = false, bool revoked = false)
{
    QuotaPerson p;
    p.id = QString::fromLatin1(id);
    p.name = QStringLiteral("Name ") + p.id;
    p.isSelf = isSelf;
    p.revoked = revoked;
    p.pct = pct;
    p.lastReportAt = now.addSecs(-60);
    return p;
}

// The window's figures are fixed, and the first test expects them back unchanged in the summary.
QuotaOverview overview(QList<QuotaPerson> people)
{
    QuotaWindow window;
    window.resetsAt = now.addDays(3);
    window.pct = 40;
    window.unaccounted = 4;
    window.preliminary = true;
    return QuotaOverview {window, std::move(people)};
}

QStringList names(const SharedPlanSummary& summary)
{
    QStringList out;
    for (const SharedPlanSummary::Row& row : summary.rows)
        out << row.name;
    return out;
}

} // namespace

TEST(SharedPlanSummary, OwnerFirstThenByShareWithTheRestFolded)
{
    // The person's own row comes first although its 2 is less than 10. Then a and c follow with 10
    // each, and b without a share goes last. With a limit of 2, c and b are hidden, and their
    // shares add up to 10 because b adds nothing.
    const auto summary = SharedPlanSummary::make(
        overview({person("a", 10), person("s", 2, true), person("b", std::nullopt), person("c", 10)}), now, 2);
    ASSERT_TRUE(summary);
    EXPECT_EQ(names(*summary), (QStringList {QStringLiteral("You"), QStringLiteral("Name a")}));
    EXPECT_EQ(summary->hiddenCount, 2);
    EXPECT_EQ(summary->hiddenPct, 10.0);
    EXPECT_EQ(summary->weeklyPct, 40.0);
    EXPECT_EQ(summary->unaccounted, 4.0);
    EXPECT_TRUE(summary->preliminary);
    EXPECT_EQ(summary->resetsAt, now.addDays(3));

    // Equal shares keep the server's order; a large limit shows everybody.
    const auto all = SharedPlanSummary::make(
        overview({person("a", 10), person("s", 2, true), person("b", std::nullopt), person("c", 10)}), now, 9);
    EXPECT_EQ(names(*all), (QStringList {QStringLiteral("You"), QStringLiteral("Name a"), QStringLiteral("Name c"),
                               QStringLiteral("Name b")}));
    EXPECT_EQ(all->hiddenCount, 0);
    EXPECT_EQ(all->hiddenPct, 0.0);

    // A limit below one still leaves one row.
    for (int limit : {0, -3})
        EXPECT_EQ(SharedPlanSummary::make(overview({person("a", 1), person("b", 2)}), now, limit)->rows.size(), 1);
}

TEST(SharedPlanSummary, RevokedPeopleStayOnlyWithAShare)
{
    // With no overview, no window, no people, or only revoked people without a share, there is no
    // summary at all, not an empty one.
    EXPECT_EQ(SharedPlanSummary::make(std::nullopt, now, 5), std::nullopt);
    EXPECT_EQ(SharedPlanSummary::make(QuotaOverview {std::nullopt, {person("a", 5)}}, now, 5), std::nullopt);
    EXPECT_EQ(SharedPlanSummary::make(overview({}), now, 5), std::nullopt);
    EXPECT_EQ(SharedPlanSummary::make(overview({person("a", 0, false, true), person("b", std::nullopt, false, true)}), now, 5),
        std::nullopt);

    // A revoked person with a share of 0.5 stays, marked as such, and sorts ahead of a with 0.2.
    // The own row stays first with 0.1 and reads You without the mark, even when revoked.
    const auto summary = SharedPlanSummary::make(
        overview({person("a", 0.2), person("r", 0.5, false, true), person("s", 0.1, true, true)}), now, 5);
    ASSERT_TRUE(summary);
    EXPECT_EQ(names(*summary),
        (QStringList {QStringLiteral("You"), QStringLiteral("Name r (revoked)"), QStringLiteral("Name a")}));
}

TEST(SharedPlanSummary, StaleAfterMoreThanADay)
{
    // Exactly 86400 seconds is still fresh and one second more is stale. Having no report counts
    // as stale; a report dated after now doesn't.
    const struct {
        std::optional<QDateTime> lastReport;
        bool stale;
    } cases[] = {
        {now.addSecs(-86400), false},
        {now.addSecs(-86401), true},
        {std::nullopt, true},
        {now.addSecs(600), false},
    };
    for (const auto& c : cases) {
        QuotaPerson p = person("a", 1);
        p.lastReportAt = c.lastReport;
        const auto summary = SharedPlanSummary::make(overview({p}), now, 5);
        EXPECT_EQ(summary->rows[0].isStale, c.stale);
        // Flipping only this flag must make the summaries unequal, so a change in staleness alone
        // is noticed by a comparison.
        auto other = *summary;
        other.rows[0].isStale = !c.stale;
        EXPECT_NE(other, *summary);
    }
}

TEST(SharedPlanSummary, PercentAndAgeTexts)
{
    // Halves round away from zero: 12.5 gives 13 and -0.5 gives -1, while -0.4 gives 0 without a
    // minus sign. A null text marks the huge value, for which only the percent sign is checked.
    const struct {
        std::optional<double> value;
        const char* text;
    } percents[] = {
        {std::nullopt, "\u2014"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2014"},
        {std::numeric_limits<double>::infinity(), "\u2014"},
        {12.5, "13%"},
        {13.4, "13%"},
        {99.5, "100%"},
        {0, "0%"},
        {-0.5, "-1%"},
        {-0.4, "0%"},
        {1e300, nullptr},
    };
    for (const auto& c : percents) {
        const QString text = SharedPlanSummary::percent(c.value);
        if (c.text)
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        else
            EXPECT_TRUE(text.endsWith(u'%'));
    }
    {
        // The default locale is shared by the whole process, so the guard puts the old one back
        // when the block ends and later tests aren't affected.
        const QLocale before;
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
        // The Vietnamese locale groups thousands with a dot, so 1234.5 rounds to 1235 and is
        // written 1.235.
        EXPECT_EQ(SharedPlanSummary::percent(1234.5), QStringLiteral("1.235%"));
    }

    // Ages use the largest unit that fits and drop the remainder: 3 hours and 10 minutes is 3h, 2
    // days and an hour is 2d. The negative value lies after now and reads as under a minute.
    const struct {
        std::optional<qint64> secondsAgo;
        const char* text;
    } ages[] = {
        {std::nullopt, "\u2014"},
        {59, "<1m"},
        {-30, "<1m"},
        {60, "1m"},
        {45 * 60, "45m"},
        {3 * 3600 + 600, "3h"},
        {2 * 86400 + 3600, "2d"},
    };
    for (const auto& c : ages) {
        const std::optional<QDateTime> since = c.secondsAgo ? std::optional(now.addSecs(-*c.secondsAgo)) : std::nullopt;
        EXPECT_EQ(SharedPlanSummary::age(since, now), QString::fromUtf8(c.text));
    }
}
