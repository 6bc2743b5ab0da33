/*
 * Paints a track and a fill over it. The fraction is stored as given and limited only in
 * fillWidth(), which painting calls.
 */
#include "UI/kit/MeterBar.h"

#include "UI/kit/Shapes.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace pomarel {

MeterBar::MeterBar(double fraction, DynamicColor tint, qreal width, QWidget* parent)
    : QWidget(parent)
    , m_fraction(fraction)
    , m_tint(tint)
    , m_width(width)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Rounded up so a fractional width is not cut off: 40.5 makes the widget 41 wide.
    setFixedSize(int(std::ceil(width)), 4);
}

void MeterBar::setFraction(double fraction)
{
    m_fraction = fraction;
    update();
}

qreal MeterBar::fillWidth() const
{
    // NaN is caught first because clamp would let it through. At a width of 60, 0.25 fills 15, 1.7
    // fills 60 and NaN fills 0.
    const double f = std::isnan(m_fraction) ? 0.0 : std::clamp(m_fraction, 0.0, 1.0);
    return m_width * f;
}

void MeterBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(Shapes::capsule(QRectF(0, 0, m_width, 4)), Palette::raised.resolve(this));
    if (const qreal w = fillWidth(); w > 0)
        painter.fillPath(Shapes::capsule(QRectF(0, 0, w, 4)), m_tint.resolve(this));
}

} // namespace pomarel
