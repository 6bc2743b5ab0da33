/*
 * Paints a button that holds either a symbol or a text, the kind being fixed when one of the two
 * factory functions creates it. The hover strength drives both the veil behind the content and the
 * blend of the content's colour, so the two change together. The size policy holds the button to
 * its size hint, which is measured with the same font the painting uses.
 */
#include "UI/kit/QuietButton.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/Symbol.h"
#include "UI/kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

QuietButton::QuietButton(bool isIcon, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
    , m_isIcon(isIcon)
{
    setFont(isIcon ? Typography::icon() : Typography::small());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QuietButton* QuietButton::iconButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QuietButton(true, parent);
    button->m_symbol = symbol;
    button->setHelp(help);
    return button;
}

QuietButton* QuietButton::textButton(const QString& text, QWidget* parent)
{
    auto* button = new QuietButton(false, parent);
    button->setText(text);
    return button;
}

void QuietButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

QColor QuietButton::currentForeground() const
{
    return mixColors(Palette::muted.resolve(this), Palette::ink.resolve(this), activeHover());
}

QSize QuietButton::sizeHint() const
{
    if (m_isIcon) {
        const QSizeF s = Symbol::size(m_symbol, font());
        return {std::max(22, int(std::ceil(s.width()))), std::max(22, int(std::ceil(s.height())))};
    }
    const QFontMetricsF fm(font());
    // The 12 covers the 6 pt inset paintEvent leaves on each side. A text 30.2 wide gives 31 + 12
    // = 43; one 5 wide gives 17 and is raised to 22.
    return {std::max(22, int(std::ceil(fm.horizontalAdvance(text()))) + 12), std::max(22, int(std::ceil(fm.height())))};
}

void QuietButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    applyChrome(painter);
    const QRectF frame(rect());
    if (const qreal veil = activeHover(); veil > 0) {
        painter.fillPath(Shapes::continuousRect(frame, 6), scaledAlpha(Palette::hover.resolve(this), veil));
    }
    const QColor fg = currentForeground();
    if (m_isIcon) {
        Symbol::draw(painter, m_symbol, frame, font(), fg);
        return;
    }
    painter.setPen(fg);
    painter.setFont(font());
    painter.drawText(frame.adjusted(6, 0, -6, 0), Qt::AlignCenter, text());
}

} // namespace pomarel
