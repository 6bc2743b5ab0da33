#pragma once

#include "Model/BudgetBarFigures.h"

#include <QWidget>

namespace pomarel {

class MeterBar;
class ThemeLabel;

// One budget row: the project, a 70 pt meter of the share used (orange from
// 80 %, red from 100 %), the amount against the limit, a pause mark when
// reaching it pauses the project's agents, and how soon a cost limit runs
// out (orange under an hour). Read as one element.
class BudgetBar : public QWidget {
    Q_OBJECT
public:
    BudgetBar(const Budget& budget, const TokenUsage& spent, double ratePerHour, QWidget* parent = nullptr);

    const Budget& budget() const { return m_budget; }
    const BudgetBarFigures& figures() const { return m_figures; }
    MeterBar* meter() const { return m_meter; }
    ThemeLabel* forecastLabel() const { return m_forecast; }
    bool showsPauseMark() const { return m_pause != nullptr; }

private:
    Budget m_budget;
    BudgetBarFigures m_figures;
    MeterBar* m_meter;
    QWidget* m_pause = nullptr;
    ThemeLabel* m_forecast = nullptr;
};

} // namespace pomarel
