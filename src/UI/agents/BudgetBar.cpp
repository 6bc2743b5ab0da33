/*
 * Builds one budget row in a single pass from figures computed at construction; nothing here
 * refreshes it, so changed spending calls for a new bar. The figures settle the meter's fill and
 * tint, the amount text and whether a forecast label exists. The texts shown are gathered along
 * the way and joined into the row's accessible name.
 */
#include "UI/agents/BudgetBar.h"

#include "UI/kit/MeterBar.h"
#include "UI/kit/SymbolView.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QStringList>

namespace pomarel {

// The meter is built from m_figures, so m_figures has to stay declared before m_meter in the
// class: members initialise in declaration order.
BudgetBar::BudgetBar(const Budget& budget, const TokenUsage& spent, double ratePerHour, QWidget* parent)
    : QWidget(parent)
    , m_budget(budget)
    , m_figures(BudgetBarFigures::of(budget, spent, ratePerHour))
    , m_meter(new MeterBar(m_figures.share,
          m_figures.tint == BudgetBarFigures::Tint::red      ? Palette::red
              : m_figures.tint == BudgetBarFigures::Tint::orange ? Palette::orange
                                                                 : Palette::muted,
          70))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QFont nameFont = Typography::body();
    nameFont.setWeight(QFont::Medium);
    auto* name = new ThemeLabel(budget.project, nameFont, Palette::ink);
    name->setMaximumWidth(110);
    // A short name keeps its natural width and a long one stops at the cap: a hint of 64 gives a
    // minimum of 64, a hint of 200 gives 110, where minimum and maximum meet.
    name->setMinimumWidth(std::min(name->sizeHint().width(), 110));
    row->addWidget(name);
    row->addWidget(m_meter, 0, Qt::AlignVCenter);
    auto* amount = new ThemeLabel(m_figures.amount, Typography::meta(), Palette::ink2);
    amount->setFixedToIdeal(true);
    row->addWidget(amount);
    QStringList spoken {budget.project, m_figures.amount};
    if (budget.autoPause) {
        const QString help = tr("Agents of this project are paused when the budget is reached");
        auto* mark = new SymbolView(QStringLiteral("pause.circle"), Typography::glyphLarge(), Palette::muted);
        mark->setToolTip(help);
        mark->setAccessibleName(help);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        // Stays null without auto-pause, which is what showsPauseMark() tests.
        m_pause = mark;
        spoken.append(help);
    }
    row->addStretch(1);
    row->addSpacing(4);
    if (m_figures.forecast) {
        m_forecast = new ThemeLabel(m_figures.forecast->text, Typography::meta(),
            m_figures.forecast->urgent ? Palette::orange : Palette::muted);
        m_forecast->setFixedToIdeal(true);
        m_forecast->setToolTip(m_figures.forecast->pace);
        row->addWidget(m_forecast);
        spoken.append(m_figures.forecast->text);
    }
    // One element for assistive technologies: its parts read together.
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

} // namespace pomarel
