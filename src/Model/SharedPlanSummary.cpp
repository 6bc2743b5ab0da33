/*
 * Condenses the server's overview into the few rows the panel shows. make() filters the people,
 * sorts them, turns the first ones into rows and adds up the rest as a hidden count and
 * percentage. The other functions format figures: age() deals with missing and very recent times
 * and leaves the rest to duration().
 */
#include "Model/SharedPlanSummary.h"

#include "Model/Formatters.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

// This file's texts, translated under the context "SharedPlanSummary".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(SharedPlanSummary)
};

double share(const QuotaPerson& person)
{
    // A missing share counts as 0 for filtering, sorting and summing, while the row itself keeps
    // it missing.
    return person.pct.value_or(0);
}

} // namespace

std::optional<SharedPlanSummary> SharedPlanSummary::make(const std::optional<QuotaOverview>& overview,
    const QDateTime& now, int limit)
{
    if (!overview || !overview->window)
        return std::nullopt;
    QList<QuotaPerson> kept;
    for (const QuotaPerson& person : overview->people) {
        // A revoked person with a share stays, since that use is still part of the week.
        if (!person.revoked || share(person) > 0)
            kept.append(person);
    }
    if (kept.isEmpty())
        return std::nullopt;
    // The stable sort leaves people with equal shares in the server's order.
    std::stable_sort(kept.begin(), kept.end(), [](const QuotaPerson& a, const QuotaPerson& b) {
        if (a.isSelf != b.isSelf)
            return a.isSelf;
        return share(a) > share(b);
    });

    const QuotaWindow& window = *overview->window;
    SharedPlanSummary summary;
    summary.weeklyPct = window.pct;
    summary.resetsAt = window.resetsAt;
    summary.unaccounted = window.unaccounted;
    summary.preliminary = window.preliminary;
    // A limit of 0 or less still shows one row. With limit 3 and five people, three become rows
    // and two are folded.
    const qsizetype shown = std::min<qsizetype>(std::max(limit, 1), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QuotaPerson& person = kept[i];
        if (i >= shown) {
            ++summary.hiddenCount;
            summary.hiddenPct += share(person);
            continue;
        }
        Row row;
        row.id = person.id;
        row.isSelf = person.isSelf;
        row.name = person.isSelf ? Tr::tr("You")
            : person.revoked     ? Tr::tr("%1 (revoked)").arg(person.name)
                                 : person.name;
        row.pct = person.pct;
        row.lastReportAt = person.lastReportAt;
        // Exactly 86400 seconds is not yet stale; never having reported is.
        row.isStale = !person.lastReportAt || person.lastReportAt->secsTo(now) > 86400;
        summary.rows.append(std::move(row));
    }
    return summary;
}

QString SharedPlanSummary::percent(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return QStringLiteral("\u2014");
    // std::round takes halves away from zero.
    const double rounded = std::round(*value);
    // Converting a double outside the qint64 range is undefined, so huge values are capped at 9e18
    // with their sign kept.
    const qint64 whole = std::fabs(rounded) < 9.0e18 ? qint64(rounded) : (rounded < 0 ? -1 : 1) * qint64(9e18);
    return Formatters::percent(double(whole), 0);
}

QString SharedPlanSummary::age(const std::optional<QDateTime>& since, const QDateTime& now)
{
    if (!since)
        return QStringLiteral("\u2014");
    const qint64 seconds = since->secsTo(now);
    // A time in the future gives negative seconds and also ends here.
    if (seconds < 60)
        return Tr::tr("<1m");
    return duration(seconds);
}

QString SharedPlanSummary::duration(qint64 seconds)
{
    // Rounds to the nearest unit: 5400 seconds is 1.5 hours and shows as "2h".
    const auto in = [&](qint64 unit) { return qint64(std::llround(double(seconds) / double(unit))); };
    if (seconds >= 86400)
        return Tr::tr("%1d", "days, narrow").arg(in(86400));
    if (seconds >= 3600)
        return Tr::tr("%1h", "hours, narrow").arg(in(3600));
    return Tr::tr("%1m", "minutes, narrow").arg(in(60));
}

} // namespace pomarel
