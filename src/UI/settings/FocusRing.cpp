/*
 * Strokes the caller's path with a translucent pen when the widget has focus, inside save and
 * restore, so the painter's own pen, brush, opacity and hints come back unchanged.
 */
#include "UI/settings/FocusRing.h"

#include "UI/kit/Theme.h"

#include <QPainter>
#include <QWidget>

namespace pomarel::FocusRing {

void paint(QPainter& painter, const QPainterPath& shape, const QWidget* widget)
{
    if (!widget->hasFocus())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    QColor ring = Palette::blue.resolve(widget);
    ring.setAlphaF(0.8f);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

} // namespace pomarel::FocusRing
