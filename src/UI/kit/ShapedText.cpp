#include "UI/kit/ShapedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>
#include <atomic>

namespace pomarel {

namespace {

std::atomic<quint64> shapeCount {0};

// A line as wide as drawText lays out a line it is not to wrap.
constexpr qreal unboundedWidth = 0x01000000;

} // namespace

void ShapedText::set(const QString& text, const QFont& font, Qt::TextElideMode mode, qreal room)
{
    if (mode == Qt::ElideNone)
        room = 0;
    if (m_isSet && text == m_text && mode == m_mode && room == m_room && font == m_font)
        return;
    m_isSet = true;
    m_text = text;
    m_font = font;
    m_mode = mode;
    m_room = room;
    const QFontMetricsF metrics(font);
    m_shown = mode == Qt::ElideNone ? text : metrics.elidedText(text, mode, room);
    m_width = metrics.horizontalAdvance(m_shown);
    m_layout.reset();
}

const QTextLayout& ShapedText::layout(Qt::LayoutDirection direction) const
{
    // A painter on a widget has the widget's direction, one on a pixmap (a
    // view drawn through an effect while it fades) has none and takes the
    // text's own, as drawText does: the same line either way for most text,
    // so it is not shaped again when a view goes from one to the other.
    if (direction == Qt::LayoutDirectionAuto)
        direction = m_shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    if (m_layout && m_layout->textOption().textDirection() == direction)
        return *m_layout;
    shapeCount.fetch_add(1, std::memory_order_relaxed);
    m_layout = std::make_unique<QTextLayout>(m_shown, m_font);
    m_layout->setCacheEnabled(true);
    // As drawText lays out one line: in the painter's direction, trailing
    // spaces counted, never wrapped.
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(direction);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    m_layout->setTextOption(option);
    m_layout->beginLayout();
    QTextLine line = m_layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(unboundedWidth);
        line.setPosition(QPointF(0, 0));
    }
    m_layout->endLayout();
    return *m_layout;
}

void ShapedText::draw(QPainter& painter, const QPointF& baseline) const
{
    if (m_shown.isEmpty())
        return;
    const QTextLayout& shaped = layout(painter.layoutDirection());
    const QTextLine line = shaped.lineAt(0);
    line.draw(&painter, QPointF(baseline.x(), baseline.y() - line.ascent()));
}

void ShapedText::draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment) const
{
    if (m_shown.isEmpty())
        return;
    const QTextLayout& shaped = layout(painter.layoutDirection());
    const QTextLine line = shaped.lineAt(0);
    // Placed as drawText places one line in a rectangle (left and right
    // mirrored for a right-to-left painter unless absolute), and clipped to
    // it only where it would stand out of it.
    if (painter.layoutDirection() == Qt::RightToLeft && !(alignment & Qt::AlignAbsolute)
        && (alignment & (Qt::AlignLeft | Qt::AlignRight)))
        alignment ^= Qt::AlignLeft | Qt::AlignRight;
    const qreal height = line.ascent() + line.descent();
    const qreal advance = line.horizontalAdvance();
    qreal x = 0;
    qreal y = 0;
    if (alignment & Qt::AlignBottom)
        y = rect.height() - height;
    else if (alignment & Qt::AlignVCenter)
        y = (rect.height() - height) / 2;
    if (alignment & Qt::AlignRight)
        x = rect.width() - advance;
    else if (alignment & Qt::AlignHCenter)
        x = (rect.width() - advance) / 2;
    const QRectF bounds(rect.x() + x, rect.y() + y, line.naturalTextWidth(), height);
    const bool clip = !rect.contains(bounds);
    if (clip) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    line.draw(&painter, QPointF(rect.x() + x, rect.y() + y));
    if (clip)
        painter.restore();
}

quint64 ShapedText::shapings()
{
    return shapeCount.load(std::memory_order_relaxed);
}

} // namespace pomarel
