#pragma once

#include "Model/Budget.h"
#include "Model/UsageSnapshot.h"

#include <QDateTime>
#include <QWidget>
#include <functional>

namespace pomarel {

class AppSettings;
class UsageSummaryView;

// The block titled "Today" at the foot of the Agents list: today's usage with
// its forecasts, the budget bars while the user has budgets, and the shared
// plan's estimate when there is one. It takes no space when none of them has
// anything to say.
class TodaySection : public QWidget {
    Q_OBJECT
public:
    // The view of the shared plan's estimate, given by that feature; none (or
    // a view of none) leaves it out.
    static inline std::function<QWidget*(const QDateTime& now)> sharedPlanView;

    // Whether the section has anything to show.
    static bool shows(const UsageSnapshot& usage, bool showsBudgets, bool hasSharedPlan);
    // The section for today's usage; none when it has nothing to show.
    static TodaySection* make(const AppSettings* settings, const UsageSnapshot& usage, const QDateTime& now,
        QWidget* parent = nullptr);

    UsageSummaryView* summary() const { return m_summary; }

private:
    TodaySection(const QList<Budget>& budgets, const UsageSnapshot& usage, const QDateTime& now, QWidget* sharedPlan,
        QWidget* parent);

    UsageSummaryView* m_summary;
};

} // namespace pomarel
