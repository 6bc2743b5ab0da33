#pragma once

#include "Model/Budget.h"
#include "Model/BudgetAlertLog.h"
#include "Model/BudgetEvent.h"
#include "Model/TokenUsage.h"

#include <QHash>
#include <QList>
#include <QString>

namespace pomarel::BudgetEvaluator {

// The budget alerts due now, in budget order: one per project, level and
// day, never a warning after the budget was reached that day. `log` holds
// what was already sent; it is emptied when `day` is a new day and gets the
// keys of the events returned.
QList<BudgetEvent> evaluate(
    const QHash<QString, TokenUsage>& usage, const QList<Budget>& budgets, BudgetAlertLog& log, const QString& day);

// The key under which `log` remembers an alert: "<project>|80" or "<project>|100".
QString alertKey(const QString& project, BudgetEvent::Level level);

} // namespace pomarel::BudgetEvaluator
