#pragma once

#include <QPainterPath>
#include <QRectF>

namespace pomarel::Shapes {

// A rounded rectangle with continuous corners: the curvature eases into the
// straight edges instead of meeting them at a kink, as a plain circular corner
// does. Falls back to circular corners (a capsule at most) when the rectangle
// is too small for the eased corner.
QPainterPath continuousRect(const QRectF& rect, qreal radius);
// How far along each edge, in radii, a continuous corner reaches.
inline constexpr qreal cornerReach = 1.52866;

// A capsule: ends fully round.
QPainterPath capsule(const QRectF& rect);

// `rect` shrunk by half of `lineWidth` on each side, so a stroke of that width
// lies inside the original bounds.
QRectF strokeInside(const QRectF& rect, qreal lineWidth);

} // namespace pomarel::Shapes
