/*
 * Stacks a header, the given chart widget and an optional legend in one card, and gives the card
 * an accessible name made of title and total.
 */
#include "UI/history/HistoryChartCard.h"

#include "UI/history/HistoryLegend.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pomarel {

HistoryChartCard::HistoryChartCard(
    const QString& title, const QString& total, const QList<HistoryLegendItem>& legend, QWidget* content, QWidget* parent)
    : SettingsCard(parent)
    , m_total(new ThemeLabel(total, Typography::value(), Palette::ink2))
    , m_content(content)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // The stretch lets the title take the spare width, which pushes the total to the trailing
    // edge.
    header->addWidget(new SectionLabel(title, false), 1);
    m_total->setFixedToIdeal(true);
    header->addWidget(m_total);
    column->addLayout(header);
    content->setFixedHeight(contentHeight);
    // 8 pt between the parts, and 4 more above the chart.
    column->addSpacing(8 + 4);
    column->addWidget(content);
    // With no items the legend pointer stays null, so users of legend() must allow for that.
    if (!legend.isEmpty()) {
        m_legend = new HistoryLegend(legend);
        column->addSpacing(8);
        column->addWidget(m_legend);
    }
    setAccessibleName(title + QStringLiteral(", ") + total);
}

} // namespace pomarel
