#pragma once

#include "Model/HistoryChartScene.h"

#include <QWidget>

namespace pomarel {

class ThemeLabel;

// A chart's legend: one entry (a 6 pt dot in the series colour and the name,
// cut in the middle when too long) per item, flowing onto further lines when
// the card is narrow.
class HistoryLegend : public QWidget {
    Q_OBJECT
public:
    explicit HistoryLegend(const QList<HistoryLegendItem>& items, QWidget* parent = nullptr);
    QList<QWidget*> entries() const { return m_entries; }

private:
    QList<QWidget*> m_entries;
};

} // namespace pomarel
