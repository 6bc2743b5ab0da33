/*
 * Compares each budget's used fraction with two thresholds, 0.8 and 1.0, and uses the day's log to
 * hold back alerts already given.
 */
#include "Services/Usage/BudgetEvaluator.h"

namespace pomarel::BudgetEvaluator {

QString alertKey(const QString& project, BudgetEvent::Level level)
{
    return project + u'|' + QString::number(int(level));
}

QList<BudgetEvent> evaluate(
    const QHash<QString, TokenUsage>& usage, const QList<Budget>& budgets, BudgetAlertLog& log, const QString& day)
{
    if (log.day != day) {
        log.day = day;
        log.sent.clear();
    }
    QList<BudgetEvent> events;
    for (const Budget& budget : budgets) {
        const std::optional<double> fraction = budget.fraction(usage.value(budget.project));
        // Negated so that a NaN fraction is skipped as well.
        if (!fraction || !(*fraction >= 0.8))
            continue;
        const BudgetEvent::Level level = *fraction >= 1.0 ? BudgetEvent::Level::reached : BudgetEvent::Level::warning;
        // Marking the warning as sent too keeps a project that went straight to 1.05 from getting
        // one if it later reads 0.9 that day.
        if (level == BudgetEvent::Level::reached)
            log.sent.insert(alertKey(budget.project, BudgetEvent::Level::warning));
        const QString key = alertKey(budget.project, level);
        if (log.sent.contains(key))
            continue;
        log.sent.insert(key);
        events.append(BudgetEvent {budget.project, level, *fraction});
    }
    return events;
}

} // namespace pomarel::BudgetEvaluator
