/*
 * Draws a short text in a capsule, as a widget of its own or through static calls for views that
 * paint pills themselves. Both ways end in the paint overload that takes a ShapedText. sizeFor
 * adds the room which that overload insets again, so the two must change together.
 */
#include "UI/kit/Pill.h"

#include "UI/kit/DisplayText.h"
#include "UI/kit/ShapedText.h"
#include "UI/kit/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

// Made one line once, so the size, the drawing and the accessible name agree.
Pill::Pill(const QString& text, std::optional<DynamicColor> tint, QWidget* parent)
    : QWidget(parent)
    , m_text(DisplayText::oneLine(text))
    , m_tint(tint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_text);
}

QSize Pill::sizeHint() const
{
    return sizeFor(m_text);
}

QSize Pill::sizeFor(const QString& text)
{
    const QFontMetricsF fm(Typography::pill());
    // A text 23.4 wide gives 24 + 10 = 34.
    return {int(std::ceil(fm.horizontalAdvance(text))) + 10, int(std::ceil(fm.height())) + 2};
}

void Pill::paint(
    QPainter& painter, const QRectF& box, const QString& text, std::optional<DynamicColor> tint, const QWidget* where)
{
    ShapedText shaped;
    shaped.set(text, Typography::pill());
    paint(painter, box, shaped, tint, where);
}

void Pill::paint(
    QPainter& painter, const QRectF& box, const ShapedText& text, std::optional<DynamicColor> tint, const QWidget* where)
{
    // The caller's pen and render hints come back at restore.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fg = (tint ? *tint : Palette::ink2).resolve(where);
    const QColor bg = tint ? scaledAlpha(tint->resolve(where), 0.12) : Palette::raised.resolve(where);
    painter.fillPath(Shapes::capsule(box), bg);
    painter.setPen(fg);
    text.draw(painter, box.adjusted(5, 1, -5, -1), Qt::AlignCenter);
    painter.restore();
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_text, m_tint, this);
}

} // namespace pomarel
