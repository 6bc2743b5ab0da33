/*
 * Turns a list of budgets and a usage snapshot into a column of bars. Each update discards the old
 * bars and builds new ones, so no state carries over between calls.
 */
#include "UI/agents/BudgetSummaryView.h"

#include "Services/Usage/QuotaForecaster.h"
#include "UI/agents/BudgetBar.h"

#include <QVBoxLayout>

namespace pomarel {

BudgetSummaryView::BudgetSummaryView(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
}

void BudgetSummaryView::update(const QList<Budget>& budgets, const UsageSnapshot& usage, const QDateTime& now)
{
    // Deleting a child widget also removes it from the layout. Pointers taken earlier from bars()
    // dangle afterwards.
    for (BudgetBar* bar : std::as_const(m_bars))
        delete bar;
    m_bars.clear();
    const QHash<QString, TokenUsage> spent = usage.byProject();
    const QuotaForecaster::Rate pace = QuotaForecaster::claudeRate(usage.claudeRecent, now);
    for (const Budget& budget : budgets) {
        // A project without recorded usage still gets a row, with default usage and a pace of 0.
        auto* bar = new BudgetBar(budget, spent.value(budget.project), pace.byProject.value(budget.project, 0));
        m_layout->addWidget(bar);
        m_bars.append(bar);
    }
}

} // namespace pomarel
