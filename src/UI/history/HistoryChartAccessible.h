#pragma once

namespace pomarel {

class HistoryBarChart;

namespace HistoryChartAccessible {

// How assistive technologies see a history chart: a chart named by its title
// and described by its summary, with one element per drawn bar piece, read
// by its name with the series, the value and the day ("web, $4.20, Mon,
// Jan 5"), that value and day also its value. Installed with the first chart.
void install();
// The chart's scene changed: its bar elements are dropped, and made anew
// when assistive technology next asks for them.
void sceneChanged(HistoryBarChart* chart);
// Makes the chart's bar elements (once per scene).
void makeElements(HistoryBarChart* chart);

} // namespace HistoryChartAccessible

} // namespace pomarel
