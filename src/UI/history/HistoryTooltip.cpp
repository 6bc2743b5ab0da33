/*
 * Lays out and paints the card shown for a hovered chart day. setContent stores the content,
 * renews the accessible name and resizes the widget through sizeHint; paintEvent then draws that
 * content. sizeHint and paintEvent each work out the heights for themselves from the same fonts
 * and constants, so a change of spacing in one has to be made in the other.
 */
#include "UI/history/HistoryTooltip.h"

#include "Model/HistoryDayLabel.h"
#include "UI/history/ChartColors.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

namespace pomarel {

namespace {

constexpr qreal padV = 10;
constexpr qreal padH = 12;
constexpr qreal gap = 4;

// Rounded up, so a font height of 14.3 gives a line of 15 and the text is not cut.
qreal lineHeight(const QFont& font)
{
    return std::ceil(QFontMetricsF(font).height());
}

} // namespace

HistoryTooltip::HistoryTooltip(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The corners and the shadow are partly see-through, so what lies beneath has to show there.
    setAttribute(Qt::WA_TranslucentBackground);
}

void HistoryTooltip::setContent(const HistoryTooltipContent& content)
{
    m_content = content;
    QStringList spoken {HistoryDayLabel::full(content.day, Calendar::current(), QLocale()), content.total};
    for (const auto& row : content.rows)
        spoken.append(row.name + u' ' + row.value);
    setAccessibleName(spoken.join(QStringLiteral(", ")));
    // sizeHint reads m_content, so the content is stored first. A resize to the same size repaints
    // nothing, hence the update after it.
    resize(sizeHint());
    update();
}

QSize HistoryTooltip::sizeHint() const
{
    const qreal header = std::max(lineHeight(Typography::name()), lineHeight(Typography::metaBold()));
    const qreal rows = m_content.rows.size() * (lineHeight(Typography::meta()) + gap);
    // Header lines of 16 and three rows of 14 give 10 + 16 + 4 + 1 + 3 × 18 + 10 = 95, and 127
    // with the shadow. paintEvent leaves a gap under the hairline and none is needed after the
    // last row, so one gap per row is enough.
    const qreal h = padV + header + gap + 1 + rows + padV;
    return {int(cardWidth) + 2 * shadow, int(std::ceil(h)) + 2 * shadow};
}

QRectF HistoryTooltip::cardRect() const
{
    return QRectF(shadow, shadow, cardWidth, height() - 2 * shadow);
}

qreal HistoryTooltip::placement(qreal plotLeft, qreal plotRight, qreal x0, qreal x1, bool beforeMiddle)
{
    // x0 and x1 count from the plot's left edge, the result in the coordinates of plotLeft. With
    // the plot at 40 … 640, a column ending at 120 puts the card at 40 + 120 + 8 = 168.
    qreal x = beforeMiddle ? plotLeft + x1 + 8 : plotLeft + x0 - 8 - cardWidth;
    // In a plot narrower than the card the left edge wins, and the card runs out on the right.
    return std::min(std::max(x, plotLeft), std::max(plotRight - cardWidth, plotLeft));
}

void HistoryTooltip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    const QPainterPath shape = Shapes::continuousRect(card, 10);
    // Black at 25 % spread over 12 pt, 4 pt down.
    for (int i = 12; i >= 1; i -= 2) {
        // The six shapes overlap, so their faint alphas add up towards the card: i = 10 gives 2 of
        // 255, i = 2 gives 8.
        QColor c(0, 0, 0, int(255 * 0.25 * (1.0 - i / 13.0) / 6));
        painter.fillPath(Shapes::continuousRect(card.adjusted(-i / 2.0, -i / 2.0 + 4, i / 2.0, i / 2.0 + 4), 10 + i / 2.0), c);
    }
    painter.fillPath(shape, Palette::tooltip.resolve(this));
    painter.setPen(QPen(Palette::line.resolve(this), 1));
    painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(card, 1), 9.5));

    const QRectF inner = card.adjusted(padH, padV, -padH, -padV);
    qreal y = inner.top();
    const qreal header = std::max(lineHeight(Typography::name()), lineHeight(Typography::metaBold()));
    painter.setPen(Palette::ink.resolve(this));
    painter.setFont(Typography::metaBold());
    // The total is measured first and keeps its full width. A total of 50 leaves the day 180 - 50
    // - 8 = 122, and a longer day text is cut at its end.
    const qreal totalWidth = QFontMetricsF(Typography::metaBold()).horizontalAdvance(m_content.total);
    painter.drawText(QRectF(inner.right() - totalWidth, y, totalWidth, header), Qt::AlignRight | Qt::AlignVCenter,
        m_content.total);
    painter.setFont(Typography::name());
    const qreal dayWidth = std::max<qreal>(0, inner.width() - totalWidth - 8);
    painter.drawText(QRectF(inner.left(), y, dayWidth, header), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(Typography::name())
            .elidedText(HistoryDayLabel::full(m_content.day, Calendar::current(), QLocale()), Qt::ElideRight, dayWidth));
    y += header + gap;
    painter.fillRect(QRectF(inner.left(), y, inner.width(), 1), Palette::line.resolve(this));
    y += 1 + gap;

    const QFont meta = Typography::meta();
    const QFontMetricsF fm(meta);
    const qreal rowHeight = lineHeight(meta);
    painter.setFont(meta);
    for (const auto& row : m_content.rows) {
        qreal x = inner.left();
        if (row.color) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ChartColors::resolve(*row.color, this));
            painter.drawEllipse(QRectF(x, y + rowHeight / 2 - 3, 6, 6));
            x += 6 + 6;
        }
        const qreal valueWidth = fm.horizontalAdvance(row.value);
        painter.setPen(Palette::ink.resolve(this));
        painter.drawText(QRectF(inner.right() - valueWidth, y, valueWidth, rowHeight), Qt::AlignRight | Qt::AlignVCenter, row.value);
        // The name gets what the dot and the value leave, never less than zero.
        const qreal nameWidth = std::max<qreal>(0, inner.right() - valueWidth - 8 - x);
        painter.setPen(Palette::ink2.resolve(this));
        painter.drawText(QRectF(x, y, nameWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
            fm.elidedText(row.name, Qt::ElideMiddle, nameWidth));
        y += rowHeight + gap;
    }
}

} // namespace pomarel
