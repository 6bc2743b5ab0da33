/*
 * Draws named icons from painter paths, with no image files involved. A name is looked up in one
 * shared table whose entries are functions; the one found builds its paths on the grid, and draw
 * scales that grid to a square and centres it in the caller's box. The font decides both the
 * square's side and the stroke's thickness, while the box gives nothing but the centre. An unknown
 * name draws nothing and has no valid size. The table is the only state that outlives a call, and
 * it is not changed once it is filled.
 */
#include "UI/kit/Symbol.h"

#include <QFontInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <cmath>
#include <functional>

namespace pomarel::Symbol {

namespace {

// Symbols are drawn on a 24-unit grid, stroked with round caps and joins; a
// few parts are filled.
struct Drawing {
    // Outlined with a pen whose width follows the font's weight; closed shapes in here stay
    // hollow.
    QPainterPath stroke;
    // Painted solid and without a pen, after the stroke, so the font's weight does not change its
    // extent.
    QPainterPath fill;
};

QPainterPath pinBody()
{
    QPainterPath p;
    p.moveTo(8.5, 3.5);
    p.lineTo(15.5, 3.5);
    p.moveTo(9.75, 3.5);
    // One line runs down the left side, across the collar at y = 14 and up the right side. Its
    // open top needs no edge of its own, because the cap line at y = 3.5 already spans it.
    p.lineTo(9.75, 10.5);
    p.lineTo(7, 14);
    p.lineTo(17, 14);
    p.lineTo(14.25, 10.5);
    p.lineTo(14.25, 3.5);
    p.moveTo(12, 14);
    p.lineTo(12, 20.5);
    // QTransform applies the last call first: a point is moved so that the grid's centre is the
    // origin, turned by 40 degrees clockwise, then moved back. The needle's end (12, 20.5) lands
    // at about (6.5, 18.5), so the pin points to the lower left. Swapping the two translations
    // would swing the pin away from the middle of the grid.
    QTransform t;
    t.translate(12, 12);
    t.rotate(40);
    t.translate(-12, -12);
    return t.map(p);
}

// The names and how to draw them. The map is built once, on the first call, and holds functions
// instead of finished paths, so filling it builds no path and a draw builds just the one it needs.
// To add a symbol, give it a key of its own and keep its shape within 0 to 24, with room at the
// edge for half the stroke's width.
const QHash<QString, std::function<Drawing()>>& table()
{
    static const QHash<QString, std::function<Drawing()>> symbols {
        {QStringLiteral("checkmark"),
            [] {
                Drawing d;
                d.stroke.moveTo(5, 12.5);
                d.stroke.lineTo(10, 17.5);
                d.stroke.lineTo(19.5, 6.5);
                return d;
            }},
        {QStringLiteral("xmark"),
            [] {
                Drawing d;
                d.stroke.moveTo(6.5, 6.5);
                d.stroke.lineTo(17.5, 17.5);
                // Lifts the pen: without a new subpath the end of the first arm would be joined to
                // the start of the second by a line down the right side.
                d.stroke.moveTo(17.5, 6.5);
                d.stroke.lineTo(6.5, 17.5);
                return d;
            }},
        {QStringLiteral("plus"),
            [] {
                Drawing d;
                d.stroke.moveTo(12, 5);
                d.stroke.lineTo(12, 19);
                d.stroke.moveTo(5, 12);
                d.stroke.lineTo(19, 12);
                return d;
            }},
        {QStringLiteral("minus"),
            [] {
                Drawing d;
                d.stroke.moveTo(5, 12);
                d.stroke.lineTo(19, 12);
                return d;
            }},
        {QStringLiteral("pause.circle"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QRectF(3, 3, 18, 18));
                d.stroke.moveTo(10, 8.5);
                d.stroke.lineTo(10, 15.5);
                d.stroke.moveTo(14, 8.5);
                d.stroke.lineTo(14, 15.5);
                return d;
            }},
        {QStringLiteral("network"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QRectF(3, 3, 18, 18));
                // The narrow ellipse has the circle's full height, so the two touch at top and
                // bottom and it reads as a meridian of a globe.
                d.stroke.addEllipse(QRectF(8, 3, 8, 18));
                d.stroke.moveTo(3, 12);
                d.stroke.lineTo(21, 12);
                return d;
            }},
        {QStringLiteral("iphone"),
            [] {
                Drawing d;
                d.stroke.addRoundedRect(QRectF(7, 2.5, 10, 19), 2.5, 2.5);
                d.stroke.moveTo(10.5, 5);
                d.stroke.lineTo(13.5, 5);
                return d;
            }},
        {QStringLiteral("person.2"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QRectF(4.5, 5, 6, 6));
                d.stroke.moveTo(2, 19);
                // A cubic with both control points at y = 13 rises three quarters of the way
                // towards them: from 19 to 14.5 at its middle, x = 7.5, which is right below the
                // centre of the head.
                d.stroke.cubicTo(2, 13, 13, 13, 13, 19);
                d.stroke.addEllipse(QRectF(13.5, 5, 6, 6));
                // The second figure gets only its outer shoulder, starting at x = 15.5, so that it
                // does not cross the first one, which ends at x = 13.
                d.stroke.moveTo(15.5, 14);
                d.stroke.cubicTo(19, 13.5, 22, 15, 22, 19);
                return d;
            }},
        {QStringLiteral("person.crop.circle"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QRectF(3, 3, 18, 18));
                d.stroke.addEllipse(QRectF(9, 7, 6, 6));
                d.stroke.moveTo(6.5, 18);
                // The shoulders start and end about 8.1 from the centre, inside the circle's
                // radius of 9, and peak near y = 15.4, below the head that ends at y = 13.
                d.stroke.cubicTo(8, 14.5, 16, 14.5, 17.5, 18);
                return d;
            }},
        {QStringLiteral("trash"),
            [] {
                Drawing d;
                d.stroke.moveTo(4.5, 6.5);
                d.stroke.lineTo(19.5, 6.5);
                d.stroke.moveTo(9.5, 6.5);
                d.stroke.lineTo(9.5, 4);
                d.stroke.lineTo(14.5, 4);
                d.stroke.lineTo(14.5, 6.5);
                d.stroke.moveTo(6.5, 6.5);
                d.stroke.lineTo(7.5, 20);
                d.stroke.lineTo(16.5, 20);
                d.stroke.lineTo(17.5, 6.5);
                return d;
            }},
        {QStringLiteral("info.circle"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QRectF(3, 3, 18, 18));
                d.stroke.moveTo(12, 11);
                d.stroke.lineTo(12, 16.5);
                // The dot is filled because a round dot drawn with the pen would grow and shrink
                // with the font's weight.
                d.fill.addEllipse(QRectF(10.8, 6.6, 2.4, 2.4));
                return d;
            }},
        {QStringLiteral("ellipsis.circle"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QRectF(3, 3, 18, 18));
                for (const qreal x : {7.0, 12.0, 17.0})
                    d.fill.addEllipse(QRectF(x - 1.2, 10.8, 2.4, 2.4));
                return d;
            }},
        {QStringLiteral("arrow.clockwise"),
            [] {
                Drawing d;
                const QRectF circle(4.5, 4.5, 15, 15);
                d.stroke.arcMoveTo(circle, 30);
                // Qt counts arc angles counterclockwise from three o'clock, so a negative sweep
                // runs clockwise. From 30 degrees it passes the right, the bottom and the left and
                // stops at 30 - 292 = -262, that is 98 degrees, just left of the top.
                d.stroke.arcTo(circle, 30, -292);
                // The arrowhead points right, the way the arc is travelling when it ends near (11,
                // 4.6). Its base at x = 11.4 sits just past that end, and the stroke's round cap
                // closes the gap. Changing the sweep means moving this triangle too.
                d.fill.moveTo(16.2, 4.5);
                d.fill.lineTo(11.4, 1.2);
                d.fill.lineTo(11.4, 7.8);
                d.fill.closeSubpath();
                return d;
            }},
        {QStringLiteral("pin"),
            [] {
                Drawing d;
                d.stroke = pinBody();
                return d;
            }},
        {QStringLiteral("pin.slash"),
            [] {
                Drawing d;
                d.stroke = pinBody();
                // Added after pinBody has returned its turned path, so the slash is in plain grid
                // coordinates and is not rotated with the pin.
                d.stroke.moveTo(3.5, 5);
                d.stroke.lineTo(20, 21.5);
                return d;
            }},
        {QStringLiteral("magnifyingglass"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
                // At 45 degrees the lens edge lies at 10.5 + 6.5 * 0.707 = 15.1, so the handle
                // starts just outside it and the two strokes meet without the handle entering the
                // lens.
                d.stroke.moveTo(15.3, 15.3);
                d.stroke.lineTo(20.5, 20.5);
                return d;
            }},
        {QStringLiteral("arrow.left.arrow.right"),
            [] {
                Drawing d;
                d.stroke.moveTo(4, 8.5);
                d.stroke.lineTo(19.5, 8.5);
                d.stroke.moveTo(16, 5);
                d.stroke.lineTo(19.5, 8.5);
                d.stroke.lineTo(16, 12);
                // The lower arrow takes y = 12 to 19 and the upper one 5 to 12. Their heads sit at
                // opposite ends, so sharing y = 12 does not make them touch.
                d.stroke.moveTo(20, 15.5);
                d.stroke.lineTo(4.5, 15.5);
                d.stroke.moveTo(8, 12);
                d.stroke.lineTo(4.5, 15.5);
                d.stroke.lineTo(8, 19);
                return d;
            }},
        {QStringLiteral("sparkles"),
            [] {
                Drawing d;
                // A four-pointed star and a smaller one above it.
                const auto star = [](QPainterPath& path, QPointF c, qreal r) {
                    const qreal w = r * 0.28;
                    path.moveTo(c.x(), c.y() - r);
                    path.quadTo(c.x() + w, c.y() - w, c.x() + r, c.y());
                    path.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + r);
                    path.quadTo(c.x() - w, c.y() + w, c.x() - r, c.y());
                    path.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - r);
                    path.closeSubpath();
                };
                star(d.fill, QPointF(10, 14), 7.5);
                star(d.fill, QPointF(18, 6), 4);
                return d;
            }},
        {QStringLiteral("exclamationmark.triangle"),
            [] {
                Drawing d;
                d.stroke.moveTo(12, 3.5);
                d.stroke.lineTo(21.5, 20);
                d.stroke.lineTo(2.5, 20);
                d.stroke.closeSubpath();
                d.stroke.moveTo(12, 9.5);
                d.stroke.lineTo(12, 14);
                // The stem ends at y = 14 and the dot begins at 17.2 - 1.1 = 16.1, which leaves a
                // gap even under the round cap of the heaviest stroke, 2.3 / 2 = 1.15.
                d.fill.addEllipse(QPointF(12, 17.2), 1.1, 1.1);
                return d;
            }},
        {QStringLiteral("network.slash"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QPointF(12, 12), 8.5, 8.5);
                d.stroke.addEllipse(QPointF(12, 12), 3.8, 8.5);
                d.stroke.moveTo(3.5, 12);
                d.stroke.lineTo(20.5, 12);
                d.stroke.moveTo(3.5, 3.5);
                d.stroke.lineTo(20.5, 20.5);
                return d;
            }},
        {QStringLiteral("xmark.circle.fill"),
            [] {
                Drawing d;
                // A filled disc with the cross cut out of it.
                QPainterPath disc;
                disc.addEllipse(QPointF(12, 12), 9, 9);
                QPainterPathStroker cross;
                cross.setWidth(2);
                cross.setCapStyle(Qt::RoundCap);
                QPainterPath lines;
                lines.moveTo(8.8, 8.8);
                lines.lineTo(15.2, 15.2);
                lines.moveTo(15.2, 8.8);
                lines.lineTo(8.8, 15.2);
                // createStroke turns the two lines into an outlined area, which subtracted can
                // remove. The cross is thus a real hole that shows whatever is behind the symbol,
                // so no second colour is needed. Its width of 2 grid units does not follow the
                // font's weight.
                d.fill = disc.subtracted(cross.createStroke(lines));
                return d;
            }},
        {QStringLiteral("tray"),
            [] {
                Drawing d;
                d.stroke.moveTo(3.5, 13.5);
                d.stroke.lineTo(6.8, 5.5);
                d.stroke.lineTo(17.2, 5.5);
                d.stroke.lineTo(20.5, 13.5);
                d.stroke.lineTo(20.5, 18.5);
                d.stroke.lineTo(3.5, 18.5);
                d.stroke.closeSubpath();
                // The inner ledge is a separate open line from wall to wall, dipping by 2 units in
                // the middle; it starts and ends on corners of the outline.
                d.stroke.moveTo(3.5, 13.5);
                d.stroke.lineTo(8.5, 13.5);
                d.stroke.lineTo(9.7, 15.5);
                d.stroke.lineTo(14.3, 15.5);
                d.stroke.lineTo(15.5, 13.5);
                d.stroke.lineTo(20.5, 13.5);
                return d;
            }},
        {QStringLiteral("clock"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QPointF(12, 12), 8.5, 8.5);
                d.stroke.moveTo(12, 7);
                d.stroke.lineTo(12, 12);
                d.stroke.lineTo(15.5, 14);
                return d;
            }},
        {QStringLiteral("power"),
            [] {
                Drawing d;
                const QRectF circle(4, 4.5, 16, 16);
                d.stroke.arcMoveTo(circle, 55);
                // Starts at 55 degrees and runs clockwise to 55 - 290 = -235, that is 125 degrees.
                // The 70 degrees left open are centred on the top, where the vertical bar passes
                // through.
                d.stroke.arcTo(circle, 55, -290);
                d.stroke.moveTo(12, 3);
                d.stroke.lineTo(12, 11.5);
                return d;
            }},
        {QStringLiteral("cup.and.saucer"),
            [] {
                Drawing d;
                d.stroke.moveTo(5, 8.5);
                d.stroke.lineTo(16, 8.5);
                d.stroke.lineTo(16, 13);
                d.stroke.cubicTo(16, 15.8, 13.8, 17.5, 10.5, 17.5);
                d.stroke.cubicTo(7.2, 17.5, 5, 15.8, 5, 13);
                d.stroke.closeSubpath();
                d.stroke.moveTo(16, 10);
                // The handle leaves the cup's right wall at y = 10 and returns at y = 14, bulging
                // to about x = 18.6, three quarters of the way to its control points.
                d.stroke.cubicTo(19.5, 10, 19.5, 14, 16, 14);
                d.stroke.moveTo(3.5, 20.5);
                d.stroke.lineTo(18.5, 20.5);
                return d;
            }},
        {QStringLiteral("cup.and.saucer.fill"),
            [] {
                Drawing d;
                // The solid body is half a unit wider on each side than the outlined cup, as no
                // pen adds its half width here. Handle and saucer remain strokes and still follow
                // the font's weight.
                d.fill.moveTo(4.5, 8);
                d.fill.lineTo(16.5, 8);
                d.fill.lineTo(16.5, 13);
                d.fill.cubicTo(16.5, 16.2, 14, 18, 10.5, 18);
                d.fill.cubicTo(7, 18, 4.5, 16.2, 4.5, 13);
                d.fill.closeSubpath();
                d.stroke.moveTo(16.5, 10);
                d.stroke.cubicTo(20, 10, 20, 14.5, 16.2, 14.5);
                d.stroke.moveTo(3.5, 20.5);
                d.stroke.lineTo(18.5, 20.5);
                return d;
            }},
        {QStringLiteral("chart.bar.xaxis"),
            [] {
                Drawing d;
                d.stroke.moveTo(3.5, 20.5);
                d.stroke.lineTo(20.5, 20.5);
                // The bars end at y = 17, 3.5 above the axis, so that their round caps do not
                // merge with it.
                d.stroke.moveTo(7, 17);
                d.stroke.lineTo(7, 12);
                d.stroke.moveTo(12, 17);
                d.stroke.lineTo(12, 5);
                d.stroke.moveTo(17, 17);
                d.stroke.lineTo(17, 9);
                return d;
            }},
        {QStringLiteral("clock.arrow.circlepath"),
            [] {
                Drawing d;
                const QRectF circle(4, 4, 16, 16);
                d.stroke.arcMoveTo(circle, 200);
                // Runs clockwise from 200 degrees, a little below the left, to 200 - 320 = -120,
                // that is 240 degrees, leaving a gap at the lower left.
                d.stroke.arcTo(circle, 200, -320);
                // This head sits at the start of the arc and points down into the gap, so the
                // arrow reads as counterclockwise although the arc is traced the other way.
                d.fill.moveTo(1.6, 12.8);
                d.fill.lineTo(6.6, 12.8);
                d.fill.lineTo(4.1, 16.8);
                d.fill.closeSubpath();
                d.stroke.moveTo(12, 8);
                d.stroke.lineTo(12, 12);
                d.stroke.lineTo(15, 14);
                return d;
            }},
        {QStringLiteral("chart.bar"),
            [] {
                Drawing d;
                d.stroke.moveTo(6, 19.5);
                d.stroke.lineTo(6, 13);
                d.stroke.moveTo(12, 19.5);
                d.stroke.lineTo(12, 5);
                d.stroke.moveTo(18, 19.5);
                d.stroke.lineTo(18, 9.5);
                return d;
            }},
        {QStringLiteral("chevron.right"),
            [] {
                Drawing d;
                d.stroke.moveTo(9, 5.5);
                d.stroke.lineTo(15.5, 12);
                d.stroke.lineTo(9, 18.5);
                return d;
            }},
        {QStringLiteral("arrow.up.forward"),
            [] {
                Drawing d;
                d.stroke.moveTo(6.5, 17.5);
                d.stroke.lineTo(17.5, 6.5);
                d.stroke.moveTo(8.5, 6.5);
                d.stroke.lineTo(17.5, 6.5);
                d.stroke.lineTo(17.5, 15.5);
                return d;
            }},
        {QStringLiteral("play.fill"),
            [] {
                Drawing d;
                d.fill.moveTo(7, 4.5);
                d.fill.lineTo(19.5, 12);
                d.fill.lineTo(7, 19.5);
                d.fill.closeSubpath();
                return d;
            }},
        {QStringLiteral("pause.fill"),
            [] {
                Drawing d;
                // Fill only, so the stroke path stays empty. The bars cover 6 to 10.5 and 13.5 to
                // 18, mirrored about x = 12.
                d.fill.addRoundedRect(QRectF(6, 4.5, 4.5, 15), 1, 1);
                d.fill.addRoundedRect(QRectF(13.5, 4.5, 4.5, 15), 1, 1);
                return d;
            }},
        {QStringLiteral("sparkles"),
            [] {
                Drawing d;
                auto star = [&d](QPointF c, qreal r) {
                    d.stroke.moveTo(c.x(), c.y() - r);
                    d.stroke.quadTo(c, QPointF(c.x() + r, c.y()));
                    d.stroke.quadTo(c, QPointF(c.x(), c.y() + r));
                    d.stroke.quadTo(c, QPointF(c.x() - r, c.y()));
                    d.stroke.quadTo(c, QPointF(c.x(), c.y() - r));
                };
                star(QPointF(10, 13), 7);
                star(QPointF(18.5, 5.5), 3);
                star(QPointF(18.5, 19), 2.5);
                return d;
            }},
        {QStringLiteral("gearshape"),
            [] {
                Drawing d;
                d.stroke.addEllipse(QPointF(12, 12), 3, 3);
                QPainterPath ring;
                const int teeth = 8;
                // Sixteen steps of 22.5 degrees from the top alternate between tooth tips at
                // radius 9 and gaps at radius 7. Each step adds a flat edge from a to b, and the
                // line to the next step's a forms the flank. Step 0 gives the top tooth, from
                // about (10.6, 3.1) to (13.4, 3.1).
                for (int i = 0; i < teeth * 2; ++i) {
                    const qreal angle = (i * 180.0 / teeth - 90) * 3.14159265358979 / 180;
                    const qreal r = (i % 2 == 0) ? 9 : 7;
                    // In radians, about 9.2 degrees to either side. It must stay below half a
                    // step, 11.25 degrees or 0.196, or the next edge would begin behind the end of
                    // this one and the outline would fold over itself.
                    const qreal spread = 0.16;
                    const QPointF a(12 + r * std::cos(angle - spread), 12 + r * std::sin(angle - spread));
                    const QPointF b(12 + r * std::cos(angle + spread), 12 + r * std::sin(angle + spread));
                    if (i == 0)
                        ring.moveTo(a);
                    else
                        ring.lineTo(a);
                    ring.lineTo(b);
                }
                ring.closeSubpath();
                d.stroke.addPath(ring);
                return d;
            }},
    };
    return symbols;
}

// The pen's width in grid units, which the painter's scale then turns into the width seen. The
// lower limit 1 / scale comes out as exactly 1 after scaling: at a side of 12 the scale is 0.5 and
// the limit 2, so a regular font's 1.6 is raised to 2 while a bold one keeps 2.3.
qreal strokeFor(const QFont& font, qreal scale)
{
    // Units of the 24-unit grid, thicker for heavier fonts.
    const int w = font.weight();
    qreal units = 1.6;
    // Tested from the heaviest down, since a bold weight would also pass the tests for the lighter
    // ones; a weight between Light and Medium keeps 1.6.
    if (w <= QFont::Light)
        units = 1.2;
    else if (w >= QFont::Bold)
        units = 2.3;
    else if (w >= QFont::DemiBold)
        units = 2.0;
    else if (w >= QFont::Medium)
        units = 1.8;
    // Keep a hairline crisp at small sizes: never under one device pixel.
    return std::max(units, 1.0 / scale);
}

} // namespace

// Exact, case-sensitive match. The view is copied into a QString because the table is keyed by
// that type.
bool has(QStringView name)
{
    return table().contains(name.toString());
}

QSizeF size(QStringView name, const QFont& font)
{
    // The size returned here is a default QSizeF, which is -1 by -1 and not zero; check isValid or
    // has before using it in a layout sum.
    if (!has(name))
        return {};
    // QFontInfo gives pixels even for a font set in points, where the QFont's own pixelSize is -1.
    // Rounding keeps the side whole: 13 pixels give 15.6, so 16.
    const qreal side = std::round(QFontInfo(font).pixelSize() * 1.2);
    return {side, side};
}

// The box neither scales nor clips the symbol: one larger than the box simply stands out of it
// evenly on all sides. The painter's own opacity and clip still apply.
void draw(QPainter& painter, QStringView name, const QRectF& box, const QFont& font, const QColor& color)
{
    const auto it = table().find(name.toString());
    if (it == table().end())
        return;
    const Drawing drawing = (*it)();
    const QSizeF s = size(name, font);
    const qreal scale = s.width() / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves before scaling, so the offset is in the caller's units. A side of 12 centred in a box
    // with its centre at (7, 9) starts at (1, 3); from there on all coordinates are grid units.
    painter.translate(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2);
    painter.scale(scale, scale);
    QPen pen(color, strokeFor(font, scale), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Without this a brush left set by the caller would fill the hollow shapes.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(drawing.stroke);
    if (!drawing.fill.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(drawing.fill);
    }
    painter.restore();
}

} // namespace pomarel::Symbol
