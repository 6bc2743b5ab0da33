/*
 * Sizes and paints a button made of a symbol and an optional text, on a filled rounded background
 * or bare. Both constructors fix the size policy, so layouts follow sizeHint(), which raises the
 * measure from contentSize() to a minimum. Painting starts from that same measure, centres it in
 * the widget and sets symbol and text inside it, so the two agree only while they share
 * glyphScale(), the spacing and the insets.
 */
#include "UI/kit/SymbolButton.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/Symbol.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

namespace {
constexpr qreal symbolTextSpacing = 2;
}

SymbolButton::SymbolButton(
    const QString& symbol, const QString& text, const PanelButtonStyle& style, const QFont& symbolFont, QWidget* parent)
    : KitButton(HoverTracking::pointer, parent)
    , m_symbol(symbol)
    , m_style(style)
    , m_color(style.textColor())
    , m_symbolFont(symbolFont)
{
    setText(text);
    setFont(style.font());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SymbolButton::SymbolButton(const QString& symbol, const DynamicColor& color, const QFont& symbolFont, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
    , m_symbol(symbol)
    , m_color(color)
    , m_symbolFont(symbolFont)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setTint(const DynamicColor& tint)
{
    // The text shares this colour, while a styled background keeps its own. The size doesn't
    // depend on it, so a repaint is enough.
    m_color = tint;
    update();
}

QColor SymbolButton::foreground() const
{
    return m_color.resolve(this);
}

QSizeF SymbolButton::contentSize() const
{
    // A 10 × 10 symbol beside a text 30 wide takes 8 + 2 + 30 = 40 before insets; alone it stays
    // 10 wide.
    const QSizeF glyph = Symbol::size(m_symbol, m_symbolFont) * glyphScale();
    qreal width = glyph.width();
    qreal height = glyph.height();
    if (!text().isEmpty()) {
        const QFontMetricsF fm(font());
        width += symbolTextSpacing + fm.horizontalAdvance(text());
        height = std::max(height, fm.height());
    }
    if (m_style) {
        width += 2 * m_style->horizontalInset();
        height += 2 * m_style->verticalInset();
    }
    return {std::ceil(width), std::ceil(height)};
}

qreal SymbolButton::glyphScale() const
{
    // Beside a text the symbol's box is trimmed to the text's cap height, so
    // compact buttons stay compact; alone it takes its full size.
    return text().isEmpty() ? 1.0 : 0.8;
}

QSize SymbolButton::sizeHint() const
{
    const QSizeF s = contentSize();
    return {std::max(22, int(s.width())), std::max(22, int(s.height()))};
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    applyChrome(painter);
    const QSizeF s = contentSize();
    // Content smaller than the widget is centred: 16 in a width of 22 starts at 3, and a styled
    // background covers just those 16.
    const QRectF shape((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    if (m_style) {
        const QPainterPath path = Shapes::continuousRect(shape, 6);
        painter.fillPath(path, m_style->background().resolve(this));
        if (const qreal veil = activeHover(); veil > 0)
            painter.fillPath(path, scaledAlpha(Palette::hover.resolve(this), veil));
    }
    // A bare symbol has no background to veil, so hover shows in its own colour: an activeHover()
    // of 1 takes it halfway to Palette::ink.
    const QColor fg = m_style ? foreground() : mixColors(foreground(), Palette::ink.resolve(this), activeHover() * 0.5);
    const QRectF inner = m_style ? shape.adjusted(m_style->horizontalInset(), m_style->verticalInset(),
                             -m_style->horizontalInset(), -m_style->verticalInset())
                                 : shape;
    const QSizeF glyph = Symbol::size(m_symbol, m_symbolFont) * glyphScale();
    const QRectF glyphBox(inner.left(), inner.center().y() - glyph.height() / 2, glyph.width(), glyph.height());
    QFont scaled = m_symbolFont;
    // QFontInfo gives pixels even for a font set in points, where QFont::pixelSize() is -1. Beside
    // a text, 12 becomes round(9.6) = 10; setPixelSize() rejects 0, hence the floor of 1.
    scaled.setPixelSize(std::max(1, int(std::round(QFontInfo(m_symbolFont).pixelSize() * glyphScale()))));
    Symbol::draw(painter, m_symbol, glyphBox, scaled, fg);
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(fg);
        // The extra pixel of width leaves room for rounding in the text's advance.
        const QRectF textBox(glyphBox.right() + symbolTextSpacing, inner.top(),
            inner.right() - glyphBox.right() - symbolTextSpacing + 1, inner.height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
}

} // namespace pomarel
