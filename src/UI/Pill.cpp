/*
 * Paints a short text in a capsule whose size is fixed to that text; a tint colours both the text
 * and a faint background, and without one neutral palette colours are used.
 */
#include "UI/Pill.h"

#include "UI/DisplayText.h"
#include "UI/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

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
    const QFontMetricsF fm(Typography::pill());
    // The extra 10 and 2 pixels are the 5 and 1 per side that paintEvent takes off again: a text
    // 31.2 wide gives 32 + 10 = 42.
    return {int(std::ceil(fm.horizontalAdvance(m_text))) + 10, int(std::ceil(fm.height())) + 2};
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const QColor fg = (m_tint ? *m_tint : Palette::ink2).resolve(this);
    const QColor bg = m_tint ? scaledAlpha(m_tint->resolve(this), 0.12) : Palette::raised.resolve(this);
    painter.fillPath(Shapes::capsule(r), bg);
    painter.setFont(Typography::pill());
    painter.setPen(fg);
    painter.drawText(r.adjusted(5, 1, -5, -1), Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

} // namespace pomarel
