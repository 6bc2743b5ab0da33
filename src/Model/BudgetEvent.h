#pragma once

#include <QString>

namespace pomarel {

// A budget threshold a project crossed today.
struct BudgetEvent {
    enum class Level {
        warning = 80, // at least 80 % and below 100 %
        reached = 100, // 100 % or more
    };

    QString project;
    Level level = Level::warning;
    double fraction = 0; // the spent share when the event was made

    friend bool operator==(const BudgetEvent&, const BudgetEvent&) = default;
};

} // namespace pomarel
