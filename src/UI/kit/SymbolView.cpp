/*
 * Measures one symbol at construction, fixes the widget to that size and draws the symbol into the
 * whole rectangle, resolving its colour at each paint.
 */
#include "UI/kit/SymbolView.h"

#include "UI/kit/Symbol.h"

#include <QPainter>
#include <cmath>

namespace pomarel {

SymbolView::SymbolView(const QString& symbol, const QFont& font, const DynamicColor& color, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_font(font)
    , m_color(color)
{
    const QSizeF s = Symbol::size(symbol, font);
    // Rounded up, so that a width of 11.2 gets 12 whole pixels.
    setFixedSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Symbol::draw(painter, m_symbol, QRectF(rect()), m_font, m_color.resolve(this));
}

} // namespace pomarel
