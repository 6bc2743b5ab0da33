/*
 * Draws the mark from plain shapes at whatever size the caller gives. The static paint() does the
 * work and needs no widget instance, while the widget itself calls it with its own fixed size.
 */
#include "UI/agents/RosterMark.h"

#include "UI/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace pomarel {

RosterMark::RosterMark(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(15, 13);
}

// The smaller ratio wins, so the mark keeps its proportions: at 15 × 13 the height decides, 13 /
// 424 ≈ 0.0307, and the drawing is about 14.5 wide.
void RosterMark::paint(QPainter& painter, QSizeF canvas, const QWidget* appearanceOf)
{
    // Laid out in a 474 × 424 design space, scaled uniformly from the top-left.
    const qreal s = std::min(canvas.width() / 474.0, canvas.height() / 424.0);
    struct Row {
        qreal length;
        const DynamicColor& dot;
    };
    // The longest row spans the design width: 330 + 48 + 96 = 474. Three rows 164 apart end at 328
    // + 96 = 424.
    const Row rows[] = {{330, Palette::green}, {250, Palette::amber}, {170, Palette::idle}};
    // Paired with restore() so the caller's painter gets its pen, brush and hints back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor ink = Palette::ink.resolve(appearanceOf);
    for (int i = 0; i < 3; ++i) {
        const qreal y = 164.0 * i * s;
        QPainterPath bar;
        bar.addRoundedRect(QRectF(0, y, rows[i].length * s, 96 * s), 48 * s, 48 * s);
        painter.fillPath(bar, ink);
        painter.setBrush(rows[i].dot.resolve(appearanceOf));
        painter.drawEllipse(QRectF((rows[i].length + 48) * s, y, 96 * s, 96 * s));
    }
    painter.restore();
}

void RosterMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QSizeF(size()), this);
}

} // namespace pomarel
