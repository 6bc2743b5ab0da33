#include "Model/HistoryModel.h"

#include "Model/HistoryAxis.h"
#include "Model/WholeNumber.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

namespace pomarel {

HistoryModel HistoryModel::build(const QList<DayAggregate>& days, HistoryRange range, const QDateTime& now,
    const QString& other, const Calendar& calendar)
{
    HistoryModel model;
    model.range = range;
    model.today = calendar.startOfDay(now);
    model.axisDays = HistoryAxis::days(range, model.today, calendar);
    if (model.axisDays.isEmpty()) {
        model.domain = {model.today, model.today};
    } else {
        QDateTime end = calendar.addingDays(model.axisDays.last(), 1);
        if (!end.isValid())
            end = model.axisDays.last();
        model.domain = {model.axisDays.first(), end};
    }
    model.ticks = HistoryAxis::ticks(range, model.today, calendar);
    model.totals = HistoryTotals::of(days);
    model.cost = StackedSeries::cost(days, other, calendar);
    model.tokens = StackedSeries::tokens(days, other, calendar);
    model.waits = StackedSeries::waits(days, other, calendar);

    QHash<QString, qsizetype> at;
    for (const DayAggregate& day : days) {
        for (const DayAggregate::Usage& row : day.usage) {
            auto it = at.constFind(row.project);
            if (it == at.cend()) {
                it = at.insert(row.project, model.projects.size());
                model.projects.append({row.project, 0, 0});
            }
            ProjectTotal& total = model.projects[*it];
            total.cost += row.costUSD;
            total.tokens = WholeNumber::saturatingSum({total.tokens, row.input, row.output, row.cacheWrite, row.cacheRead});
        }
    }
    // A cost that is not a number (a damaged file) sorts as the lowest, so the
    // order stays a proper one.
    const auto rank = [](double cost) { return std::isnan(cost) ? -std::numeric_limits<double>::infinity() : cost; };
    std::sort(model.projects.begin(), model.projects.end(), [&](const ProjectTotal& a, const ProjectTotal& b) {
        if (rank(a.cost) != rank(b.cost))
            return rank(a.cost) > rank(b.cost);
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        return a.project < b.project;
    });
    model.days = days;
    return model;
}

bool HistoryModel::isEmpty() const
{
    return std::all_of(days.cbegin(), days.cend(),
        [](const DayAggregate& day) { return day.usage.isEmpty() && day.waitTotalSec == 0; });
}

double HistoryModel::share(const ProjectTotal& project) const
{
    // A cost that is not a number (a damaged file) neither takes a share nor
    // spoils the others'.
    double sum = 0;
    for (const ProjectTotal& p : projects)
        if (std::isfinite(p.cost))
            sum += p.cost;
    return sum > 0 && std::isfinite(project.cost) ? project.cost / sum : 0;
}

} // namespace pomarel
