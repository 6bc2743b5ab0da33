#pragma once

#include "Model/Budget.h"
#include "Model/TokenUsage.h"

#include <QString>
#include <optional>

namespace pomarel {

// What one budget row of the panel's Today section shows: how much of the
// day's budget is used, the amount against the limit, and, for a cost limit,
// how soon it runs out at the pace of the last 30 minutes.
struct BudgetBarFigures {
    enum class Tint { muted, orange, red };
    struct Forecast {
        QString text; // "out in ~30m"
        bool urgent = false; // under an hour left
        QString pace; // "At $2.00/h, the pace of the last 30 minutes"
        friend bool operator==(const Forecast&, const Forecast&) = default;
    };

    double share = 0; // 0 without a usable limit; not capped at 1
    Tint tint = Tint::muted; // orange from 0.8, red from 1
    QString amount; // "$3.20 / $10.00" or "1.2M / 5.0M"
    std::optional<Forecast> forecast;

    // `spent` is the project's usage today, `ratePerHour` its pace in dollars.
    static BudgetBarFigures of(const Budget& budget, const TokenUsage& spent, double ratePerHour);

    friend bool operator==(const BudgetBarFigures&, const BudgetBarFigures&) = default;
};

} // namespace pomarel
