#pragma once

#include "Model/Budget.h"
#include "Model/BudgetBarFigures.h"
#include "Model/UsageSnapshot.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace pomarel {

class BudgetBar;

// The budget bars of the panel's Today section: one row per budget, in the
// stored order, with today's usage of its project and its pace of the last
// 30 minutes. It only reads what it is given.
class BudgetSummaryView : public QWidget {
    Q_OBJECT
public:
    explicit BudgetSummaryView(QWidget* parent = nullptr);

    void update(const QList<Budget>& budgets, const UsageSnapshot& usage, const QDateTime& now);
    QList<BudgetBar*> bars() const { return m_bars; }

private:
    QVBoxLayout* m_layout;
    QList<BudgetBar*> m_bars;
};

} // namespace pomarel
