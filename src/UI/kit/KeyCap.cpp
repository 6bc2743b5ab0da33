/*
 * Cleans the key text to one line once, then uses that same text for measuring, drawing and the
 * accessible name.
 */
#include "UI/kit/KeyCap.h"

#include "UI/kit/AccessibleRole.h"

#include "UI/kit/DisplayText.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

KeyCap::KeyCap(const QString& key, QWidget* parent)
    : QWidget(parent)
    , m_key(DisplayText::oneLine(key))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_key);
    AccessibleRole::set(this, QAccessible::StaticText);
}

QSize KeyCap::sizeHint() const
{
    const QFontMetricsF fm(Typography::key());
    // The 8 is the 4 pt inset on both sides; rounding up keeps a fractional width from being cut,
    // so 6.3 gives 7 + 8 = 15.
    return {int(std::ceil(fm.horizontalAdvance(m_key))) + 8, int(std::ceil(fm.height()))};
}

void KeyCap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    painter.setPen(QPen(Palette::line.resolve(this), 1));
    painter.setBrush(Qt::NoBrush);
    // A 1 pt pen reaches half a point beyond its path, so radius 3.5 gives 4 at the outer edge.
    painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(r, 1), 3.5));
    painter.setFont(Typography::key());
    painter.setPen(Palette::ink2.resolve(this));
    painter.drawText(r.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextSingleLine, m_key);
}

} // namespace pomarel
