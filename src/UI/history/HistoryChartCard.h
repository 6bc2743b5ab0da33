#pragma once

#include "Model/HistoryChartScene.h"
#include "UI/settings/SettingsCard.h"

namespace pomarel {

class HistoryLegend;
class ThemeLabel;

// A chart of the history window in a card: the title and the range's total
// over the chart (132 pt high), and the legend under it when there is one.
class HistoryChartCard : public SettingsCard {
    Q_OBJECT
public:
    HistoryChartCard(const QString& title, const QString& total, const QList<HistoryLegendItem>& legend,
        QWidget* content, QWidget* parent = nullptr);

    ThemeLabel* totalLabel() const { return m_total; }
    HistoryLegend* legend() const { return m_legend; }
    QWidget* content() const { return m_content; }

    static constexpr int contentHeight = 132;

private:
    ThemeLabel* m_total;
    HistoryLegend* m_legend = nullptr;
    QWidget* m_content;
};

} // namespace pomarel
