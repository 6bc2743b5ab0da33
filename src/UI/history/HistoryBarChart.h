#pragma once

#include "Model/HistoryChartScene.h"
#include "UI/history/HistoryPlot.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace pomarel {

class HistoryHoverState;
class HistoryTooltip;

// One chart of the usage history: the scene's stacked bars, one column per
// day, today's column tinted, the day axis under the plot and the value axis
// (grid lines, about four labels) on the trailing side. The hovered day is
// tinted in every chart of the window; the chart under the pointer also shows
// the day's card beside the column.
class HistoryBarChart : public QWidget {
    Q_OBJECT
public:
    HistoryBarChart(HistoryChartScene scene, HistoryHoverState* hover, QWidget* parent = nullptr);

    const HistoryChartScene& scene() const { return m_scene; }
    void setScene(HistoryChartScene scene);
    // The plot as laid out now.
    HistoryPlot plot() const;
    // The value-axis marks for the scene's largest day.
    QList<double> valueTicks() const { return m_ticks; }
    // Where bar `index` of the scene is drawn, in the chart's coordinates;
    // nothing for a bar off the axis or with figures that cannot be drawn.
    std::optional<QRectF> barRect(int index) const;
    // The card shown now, if any.
    HistoryTooltip* card() const;
    // The day-axis labels: position (day), text and whether it is today's.
    struct DayMark {
        QDateTime at;
        QString text;
        bool isToday = false;
        bool endsAtEdge = false;
    };
    QList<DayMark> dayMarks() const { return m_marks; }

    // Follows the pointer at `pos` (widget coordinates); pointer events call it.
    void follow(QPointF pos);
    // Follows the pointer where it is now, for a chart that moved under a
    // still pointer (a scroll), which sends no pointer event.
    void followPointer();

    QSize sizeHint() const override { return {480, 132}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void hoverChanged();
    QDateTime nextDay(const QDateTime& day) const;

    HistoryChartScene m_scene;
    // The user's calendar, read when the scene is set (reading it looks at
    // the system's zone files).
    Calendar m_calendar = Calendar::current();
    QPointer<HistoryHoverState> m_hover;
    QList<double> m_ticks;
    QList<DayMark> m_marks;
    QPointer<HistoryTooltip> m_card;
};

} // namespace pomarel
