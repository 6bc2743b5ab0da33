#pragma once

#include "Model/HistoryChartScene.h"
#include "UI/kit/Theme.h"

class QWidget;

namespace pomarel::ChartColors {

// The theme's colour pair for a chart colour.
DynamicColor pair(const ChartColor& color);
// That pair resolved where `widget` is drawn.
QColor resolve(const ChartColor& color, const QWidget* widget);

} // namespace pomarel::ChartColors
