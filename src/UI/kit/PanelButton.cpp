/*
 * Measures and paints a text button from its style, its text and an optional trailing key. Sizes
 * start from labelSize: sizeHint and minimumSizeHint turn it into what a layout is asked for, and
 * shapeRect fits the shape into the size actually given. paintEvent works from shapeRect and takes
 * the same insets off again, so measuring and drawing must use the same font and insets.
 */
#include "UI/kit/PanelButton.h"

#include "UI/kit/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

DynamicColor PanelButtonStyle::textColor() const
{
    if (tint)
        return *tint;
    switch (kind) {
    case Kind::primary:
        return Palette::onAmber;
    case Kind::destructive:
        return Palette::onDestructive;
    case Kind::secondary:
        return Palette::ink;
    case Kind::compact:
        return Palette::ink2;
    }
    // Reached only by a value outside the four kinds.
    return Palette::ink;
}

DynamicColor PanelButtonStyle::background() const
{
    if (fill)
        return *fill;
    switch (kind) {
    case Kind::primary:
        return Palette::amber;
    case Kind::destructive:
        return Palette::destructive;
    case Kind::secondary:
        return Palette::button;
    case Kind::compact:
        return Palette::raised;
    }
    return Palette::button;
}

const QFont& PanelButtonStyle::font() const
{
    // Built on the first call and kept, so a reference to it stays valid after the call.
    static const QFont semibold = [] {
        QFont f = Typography::small();
        f.setWeight(QFont::DemiBold);
        return f;
    }();
    return kind == Kind::compact ? Typography::small() : semibold;
}

PanelButton::PanelButton(const QString& text, PanelButtonStyle style, QWidget* parent)
    : KitButton(HoverTracking::pointer, parent)
    , m_style(std::move(style))
{
    setText(text);
    // Read from m_style, since the style parameter has already been moved from.
    setFont(m_style.font());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PanelButton::setStyle(const PanelButtonStyle& style)
{
    m_style = style;
    setFont(m_style.font());
    // Another kind can bring another font and other insets, so the layout has to ask for the size
    // again.
    updateGeometry();
    update();
}

void PanelButton::setFillsWidth(bool fills, qreal extraVertical)
{
    m_fillsWidth = fills;
    m_extraVertical = extraVertical;
    setSizePolicy(fills ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

void PanelButton::setTrailingKey(const QString& key)
{
    m_trailingKey = key;
    updateGeometry();
    update();
}

qreal PanelButton::keyWidth() const
{
    // Without a key the 4 pt gap goes too.
    return m_trailingKey.isEmpty() ? 0 : 4 + std::ceil(QFontMetricsF(Typography::key()).horizontalAdvance(m_trailingKey));
}

QSizeF PanelButton::labelSize() const
{
    const QFontMetricsF fm(m_style.font());
    // A compact text 30.2 wide without a key gives 31 + 2 * 7 = 45.
    return {std::ceil(fm.horizontalAdvance(text())) + keyWidth() + 2 * m_style.horizontalInset(),
        std::ceil(fm.height()) + 2 * verticalInset()};
}

QSizeF PanelButton::shapeSize() const
{
    const QSizeF label = labelSize();
    return {m_fillsWidth ? std::max(label.width(), qreal(width())) : label.width(), label.height()};
}

QSize PanelButton::sizeHint() const
{
    const QSizeF s = labelSize();
    // The 22 bounds the hit area, not the shape: a compact font 15 high gives 15 + 2 * 2 = 19,
    // which shapeRect centres in 22 with 1.5 above and below.
    return {std::max(22, int(std::ceil(s.width()))), std::max(22, int(std::ceil(s.height())))};
}

QSize PanelButton::minimumSizeHint() const
{
    const QFontMetricsF fm(m_style.font());
    // Room for one wide letter and the ellipsis, unless the whole label is shorter. A layout
    // shrinks the button this far only when it fills the width, as the Fixed policy holds it to
    // sizeHint.
    const qreal ellipsis = fm.horizontalAdvance(QStringLiteral("M…")) + 2 * m_style.horizontalInset();
    return {std::max(22, int(std::ceil(std::min(labelSize().width(), ellipsis)))), sizeHint().height()};
}

QRectF PanelButton::shapeRect() const
{
    const QSizeF s = shapeSize();
    const qreal w = std::min(s.width(), qreal(width()));
    const qreal h = std::min(s.height(), qreal(height()));
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void PanelButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    applyChrome(painter);
    const QRectF shape = shapeRect();
    const QPainterPath path = Shapes::continuousRect(shape, 6);
    painter.fillPath(path, m_style.background().resolve(this));
    if (const qreal veil = activeHover(); veil > 0) {
        painter.fillPath(path, scaledAlpha(Palette::hover.resolve(this), veil));
    }
    painter.setFont(m_style.font());
    painter.setPen(m_style.textColor().resolve(this));
    const QRectF textRect
        = shape.adjusted(m_style.horizontalInset(), verticalInset(), -m_style.horizontalInset(), -verticalInset());
    const QFontMetricsF fm(m_style.font());
    if (m_trailingKey.isEmpty()) {
        // One point of slack keeps a label that just fits from being elided through rounding.
        painter.drawText(textRect.adjusted(-1, 0, 1, 0), Qt::AlignCenter | Qt::TextSingleLine,
            fm.elidedText(text(), Qt::ElideRight, textRect.width() + 1));
        return;
    }
    // The text and the key, centred together on one baseline.
    const qreal key = keyWidth();
    // The key keeps its width and the text is elided; the bound at 0 covers a key wider than the
    // room.
    const QString shown = fm.elidedText(text(), Qt::ElideRight, std::max(0.0, textRect.width() - key) + 1);
    const qreal textWidth = fm.horizontalAdvance(shown);
    const qreal left = textRect.center().x() - (textWidth + key) / 2;
    // drawText at a point takes the baseline, so the ascent is added to the top of the centred
    // line.
    const qreal baseline = textRect.center().y() - fm.height() / 2 + fm.ascent();
    painter.drawText(QPointF(left, baseline), shown);
    painter.setFont(Typography::key());
    QColor ink = m_style.textColor().resolve(this);
    // Multiplied, so a text colour at 0.5 opacity gives a key at 0.35.
    ink.setAlphaF(ink.alphaF() * 0.7);
    painter.setPen(ink);
    painter.drawText(QPointF(left + textWidth + 4, baseline), m_trailingKey);
}

} // namespace pomarel
