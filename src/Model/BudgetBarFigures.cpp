/*
 * Works out one budget row in a single pass: the spent share picks the tint, a cost limit above 0
 * decides between dollars and tokens for the amount, and a forecast is added when such a limit has
 * money left and the pace is above 0.
 */
#include "Model/BudgetBarFigures.h"

#include "Model/Formatters.h"
#include "Model/HistoryFormat.h"
#include "Model/WholeNumber.h"

#include <QCoreApplication>
#include <cmath>

namespace pomarel {

BudgetBarFigures BudgetBarFigures::of(const Budget& budget, const TokenUsage& spent, double ratePerHour)
{
    BudgetBarFigures figures;
    const double share = budget.fraction(spent).value_or(0);
    // An infinite or undefined share counts as 0, which also keeps the tint muted.
    figures.share = std::isfinite(share) ? share : 0;
    figures.tint = figures.share >= 1.0 ? Tint::red : figures.share >= 0.8 ? Tint::orange : Tint::muted;

    const bool costLimit = budget.maxCostUSD && *budget.maxCostUSD > 0;
    if (costLimit) {
        figures.amount = HistoryFormat::dollars(spent.cost) + QStringLiteral(" / ") + HistoryFormat::dollars(*budget.maxCostUSD);
    } else {
        // With no token limit either, the text ends in a limit of 0.
        const qint64 tokens = WholeNumber::saturatingSum({spent.input, spent.output, spent.cacheWrite, spent.cacheRead});
        figures.amount = Formatters::tokens(tokens) + QStringLiteral(" / ") + Formatters::tokens(budget.maxTokens.value_or(0));
    }

    // With $9 of $10 spent at $2 an hour, 1 / 2 * 3600 gives 1800 seconds, which is under an hour
    // and so urgent.
    if (costLimit && ratePerHour > 0 && *budget.maxCostUSD > spent.cost) {
        // A pace so slow that the time left is no whole number of seconds
        // shows no forecast.
        if (const auto seconds = WholeNumber::truncated((*budget.maxCostUSD - spent.cost) / ratePerHour * 3600)) {
            figures.forecast = Forecast {
                QCoreApplication::translate("BudgetBar", "out in ~%1").arg(Formatters::uptime(*seconds)),
                *seconds < 3600,
                QCoreApplication::translate("BudgetBar", "At %1/h, the pace of the last 30 minutes")
                    .arg(HistoryFormat::dollars(ratePerHour)),
            };
        }
    }
    return figures;
}

} // namespace pomarel
