#include "UI/kit/WindowShadow.h"

#include "UI/kit/Shapes.h"

#include <QPainter>

namespace pomarel::WindowShadow {

namespace {
// How far the shadow reaches beyond the content's edge, and how far down it
// is cast.
constexpr int kReach = 18;
constexpr int kDrop = 6;
} // namespace

QMargins margins()
{
    return {kReach, kReach - kDrop, kReach, kReach + kDrop};
}

QImage render(QSize size, qreal radius, const QColor& color, qreal devicePixelRatio)
{
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF content = QRectF(QPointF(), QSizeF(size)).marginsRemoved(QMarginsF(margins()));
    const QRectF cast = content.translated(0, kDrop);
    // Rings laid one inside the other: a point d pixels out is covered by the
    // rings that reach past it, so the darkness eases out to nothing at the
    // shadow's reach, as a blur of the content's outline would.
    for (int ring = kReach; ring >= 1; --ring) {
        const qreal t = qreal(kReach - ring + 1) / kReach; // 1/kReach … 1
        QColor tone = color;
        tone.setAlphaF(color.alphaF() * (t * t) * 2.0 / kReach);
        painter.setBrush(tone);
        painter.drawPath(Shapes::continuousRect(cast.adjusted(-ring, -ring, ring, ring), radius + ring));
    }
    return image;
}

} // namespace pomarel::WindowShadow
