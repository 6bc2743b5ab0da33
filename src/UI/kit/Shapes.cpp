#include "UI/kit/Shapes.h"

#include <algorithm>

namespace pomarel::Shapes {

QPainterPath continuousRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    const qreal limit = std::min(rect.width(), rect.height()) / 2;
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    if (radius * cornerReach > limit) {
        const qreal r = std::min(radius, limit);
        path.addRoundedRect(rect, r, r);
        return path;
    }
    const qreal r = radius;
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    // One eased corner at (cx, cy), drawn from the incoming edge to the outgoing one.
    auto corner = [&](qreal cx, qreal cy, qreal dx1, qreal dy1, qreal dx2, qreal dy2) {
        // (dx1, dy1): unit vector from the corner back along the incoming edge;
        // (dx2, dy2): unit vector from the corner along the outgoing edge.
        auto pt = [&](qreal along1, qreal along2) {
            return QPointF(cx + dx1 * along1 + dx2 * along2, cy + dy1 * along1 + dy2 * along2);
        };
        path.lineTo(pt(cornerReach * r, 0));
        path.cubicTo(pt(1.08849 * r, 0), pt(0.86840 * r, 0), pt(0.63149 * r, 0.07491 * r));
        path.cubicTo(pt(0.37282 * r, 0.16905 * r), pt(0.16905 * r, 0.37282 * r), pt(0.07491 * r, 0.63149 * r));
        path.cubicTo(pt(0, 0.86840 * r), pt(0, 1.08849 * r), pt(0, cornerReach * r));
    };
    path.moveTo(l + cornerReach * r, t);
    corner(rt, t, -1, 0, 0, 1); // top right
    corner(rt, b, 0, -1, -1, 0); // bottom right
    corner(l, b, 1, 0, 0, -1); // bottom left
    corner(l, t, 0, 1, 1, 0); // top left
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect)
{
    QPainterPath path;
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

QRectF strokeInside(const QRectF& rect, qreal lineWidth)
{
    const qreal h = lineWidth / 2;
    return rect.adjusted(h, h, -h, -h);
}

} // namespace pomarel::Shapes
