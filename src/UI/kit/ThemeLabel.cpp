/*
 * Draws a text as a widget in one of two ways: a single shaped line, cut where it does not fit, or
 * a block wrapped to the label's width. Setters store the new state and then ask for a layout, a
 * repaint or both, depending on what the change can affect. Size hints and painting each fork on
 * the wrapping flag. The one-line side works from two caches filled on demand inside const
 * methods, one for the measured advance and one for the shaped line.
 */
#include "UI/kit/ThemeLabel.h"

#include "UI/kit/DisplayText.h"
#include "UI/kit/StatusDot.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

QColor surroundingForeground(const QWidget* widget)
{
    // The walk starts at the parent, so a widget that is itself a ForegroundSource does not colour
    // itself.
    for (const QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (const auto* source = dynamic_cast<const ForegroundSource*>(w))
            return source->foreground();
    }
    return Palette::ink.resolve(widget);
}

ThemeLabel::ThemeLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

ThemeLabel::ThemeLabel(const QString& text, const QFont& font, std::optional<DynamicColor> color, QWidget* parent)
    : ThemeLabel(text, parent)
{
    setFont(font);
    m_color = color;
}

void ThemeLabel::setText(const QString& text)
{
    // The wrapping mode in effect now decides how the text is stored; setWrapping does not convert
    // it later.
    const QString shown = m_wrapping ? text : DisplayText::oneLine(text);
    if (shown == m_text)
        return;
    // A label of fixed size leaves its layout alone (a column of figures
    // that change on every refresh), and so does a text that takes the size
    // the last one took (a time of day that changes every refresh).
    const bool sized = minimumSize() != maximumSize();
    // Measured before m_text is replaced, because sizeHint reads m_text. A wrapping text skips
    // this and always asks for a new layout.
    const QSize before = sized && !m_wrapping ? sizeHint() : QSize();
    m_text = shown;
    setAccessibleName(m_text);
    if (sized && (m_wrapping || sizeHint() != before))
        updateGeometry();
    if (m_ticking)
        PulseRing::updateWithBeat(this);
    else
        update();
}

void ThemeLabel::setTicking(bool ticking)
{
    if (ticking == m_ticking)
        return;
    m_ticking = ticking;
    // The cached advance is matched by text and font only, so a change of this flag has to drop it
    // by hand.
    m_measured.reset();
    updateGeometry();
}

void ThemeLabel::setColor(std::optional<DynamicColor> color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void ThemeLabel::setWrapping(bool wrapping)
{
    m_wrapping = wrapping;
    // Replaces the whole policy, as setFixedToIdeal does, so the later of the two calls wins.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(wrapping);
    setSizePolicy(policy);
    updateGeometry();
}

void ThemeLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

void ThemeLabel::setMaximumLines(int lines)
{
    // A negative count becomes 0, which means no limit.
    m_maximumLines = std::max(0, lines);
    updateGeometry();
    update();
}

void ThemeLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ThemeLabel::setFixedToIdeal(bool fixed)
{
    setSizePolicy(fixed ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QColor ThemeLabel::resolvedColor() const
{
    return m_color ? m_color->resolve(this) : surroundingForeground(this);
}

QSize ThemeLabel::sizeHint() const
{
    const QFontMetricsF fm(font());
    if (m_wrapping) {
        // A wrapping text asks for at most the width of an empty state's
        // column (340 pt less its 16 pt insets); it wraps below that.
        // Measured as it is drawn: a last glyph that reaches past its advance
        // (the hook of "ữ") would otherwise wrap a text that fits.
        const QRectF natural = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), int(m_alignment) | Qt::TextWordWrap, m_text);
        const int w = std::min(int(std::ceil(natural.width())), 308);
        // This does not recurse: heightForWidth turns back to sizeHint only for a label that does
        // not wrap.
        return {w, heightForWidth(w)};
    }
    return {int(std::ceil(advance())), int(std::ceil(fm.height()))};
}

qreal ThemeLabel::advance() const
{
    const QFont current = font();
    if (!m_measured || m_measured->text != m_text || m_measured->font != current) {
        const QFontMetricsF fm(current);
        QString measured = m_text;
        if (m_ticking) {
            // Every digit as wide as the widest.
            QChar widest = u'0';
            // If 8 is the widest digit, "11:45" is measured as "88:88", the same as "23:07";
            // "9:59" is still narrower than "10:00".
            for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
                if (fm.horizontalAdvance(QChar(digit)) > fm.horizontalAdvance(widest))
                    widest = QChar(digit);
            }
            for (QChar& c : measured) {
                if (c >= u'0' && c <= u'9')
                    c = widest;
            }
        }
        m_measured = Measured {m_text, current, fm.horizontalAdvance(measured)};
    }
    return m_measured->advance;
}

QSize ThemeLabel::minimumSizeHint() const
{
    const QFontMetricsF fm(font());
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Fixed)
        return sizeHint();
    // A short text asks for no more than its own width: with "M…" 20 wide, a text of 12 gets 12
    // and one of 200 gets 20.
    return {int(std::ceil(std::min(advance(), fm.horizontalAdvance(QStringLiteral("M…"))))),
        int(std::ceil(fm.height()))};
}

int ThemeLabel::heightForWidth(int width) const
{
    if (!m_wrapping)
        return sizeHint().height();
    const QFontMetricsF fm(font());
    const QRectF bounds = fm.boundingRect(QRectF(0, 0, width, 1e6), int(m_alignment) | Qt::TextWordWrap, m_text);
    // An empty text still takes one line's height. With a line spacing of 16 and a limit of 2, a
    // text 60 high is held to 32.
    qreal height = std::max(bounds.height(), fm.height());
    if (m_maximumLines > 0)
        height = std::min(height, m_maximumLines * fm.lineSpacing());
    return int(std::ceil(height));
}

void ThemeLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(resolvedColor());
    painter.setFont(font());
    if (m_wrapping) {
        // Lines are not counted here; setMaximumLines acts only through the height the label is
        // given.
        painter.setClipRect(rect());
        painter.drawText(QRectF(rect()), int(m_alignment) | Qt::TextWordWrap, m_text);
        return;
    }
    oneLine().draw(painter, QRectF(rect()), m_alignment);
}

QString ThemeLabel::shownText() const
{
    return m_wrapping ? m_text : oneLine().shown();
}

const ShapedText& ThemeLabel::oneLine() const
{
    // Every input is handed over on each call, so no setter has to reset the shaped line.
    m_shaped.set(m_text, font(), m_elideMode, width() + 0.5);
    return m_shaped;
}

void ThemeLabel::changeEvent(QEvent* event)
{
    // The size hints depend on the font; the cached advance needs no reset, since it compares
    // fonts itself.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace pomarel
