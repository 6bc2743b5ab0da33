#pragma once

#include "Model/HistoryChartScene.h"

#include <QWidget>

namespace pomarel {

// The card of the hovered day, 204 pt wide: the day and its total over a
// hairline, then one line per series (colour dot, name cut in the middle when
// long, value), on a Palette::tooltip rounded card with a soft shadow. It
// takes no pointer events, so hovering goes on beneath it.
class HistoryTooltip : public QWidget {
    Q_OBJECT
public:
    explicit HistoryTooltip(QWidget* parent = nullptr);

    const HistoryTooltipContent& content() const { return m_content; }
    void setContent(const HistoryTooltipContent& content);
    // The card's rectangle inside the widget (the rest is shadow).
    QRectF cardRect() const;

    QSize sizeHint() const override;

    static constexpr qreal cardWidth = 204;
    static constexpr int shadow = 16; // room around the card for its shadow

    // Where the card's left edge goes, from the plot's left edge: beside the
    // day's column (x0 … x1), on its right for a day before the middle of the
    // range and on its left otherwise, pulled inside the plot.
    static qreal placement(qreal plotLeft, qreal plotRight, qreal x0, qreal x1, bool beforeMiddle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HistoryTooltipContent m_content;
};

} // namespace pomarel
