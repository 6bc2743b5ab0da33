/*
 * Decides whether there is anything to tell about today and, if so, stacks the parts in one column
 * under a title. Callers go through make(), which gathers the budgets and the optional shared plan
 * view, asks shows(), and only then runs the private constructor; a null result means no section.
 */
#include "UI/agents/TodaySection.h"

#include "Services/Settings/AppSettings.h"
#include "UI/agents/BudgetSummaryView.h"
#include "UI/agents/UsageSummaryView.h"
#include "UI/kit/SectionLabel.h"

#include <QVBoxLayout>

namespace pomarel {

bool TodaySection::shows(const UsageSnapshot& usage, bool showsBudgets, bool hasSharedPlan)
{
    return UsageSummaryView::hasUsage(usage) || showsBudgets || hasSharedPlan;
}

TodaySection* TodaySection::make(
    const AppSettings* settings, const UsageSnapshot& usage, const QDateTime& now, QWidget* parent)
{
    const QList<Budget> budgets = settings ? settings->budgets() : QList<Budget> {};
    // Made before the check because its presence alone is enough to show the section; an unset
    // function counts as no view.
    QWidget* sharedPlan = sharedPlanView ? sharedPlanView(now) : nullptr;
    if (!shows(usage, !budgets.isEmpty(), sharedPlan != nullptr)) {
        delete sharedPlan;
        return nullptr;
    }
    return new TodaySection(budgets, usage, now, sharedPlan, parent);
}

TodaySection::TodaySection(const QList<Budget>& budgets, const UsageSnapshot& usage, const QDateTime& now,
    QWidget* sharedPlan, QWidget* parent)
    : QWidget(parent)
    , m_summary(new UsageSummaryView(usage, true, now))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 8);
    column->setSpacing(6);
    column->addWidget(new SectionLabel(tr("Today"), false));
    column->addWidget(m_summary);
    if (!budgets.isEmpty()) {
        auto* bars = new BudgetSummaryView;
        bars->update(budgets, usage, now);
        column->addWidget(bars);
    }
    // The layout reparents the view, so the section now owns it.
    if (sharedPlan)
        column->addWidget(sharedPlan);
}

} // namespace pomarel
