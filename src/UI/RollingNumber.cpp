/*
 * Draws an integer that rolls to a new value digit by digit. setValue keeps the old and new
 * numbers and runs a progress from 0 to 1, whose changes schedule repaints. paintEvent blends the
 * two numbers by that progress and, once it reaches 1, draws the new text in one piece.
 */
#include "UI/RollingNumber.h"

#include "UI/ThemeLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

RollingNumber::RollingNumber(qint64 value, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_previous(value)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_progress, &MotionValue::changed, this, qOverload<>(&QWidget::update));
}

void RollingNumber::setValue(qint64 value)
{
    if (value == m_value)
        return;
    // A roll begins at the last target, even if the roll towards it is still under way.
    m_previous = m_value;
    m_value = value;
    // The size hint follows the new text at once, so the layout must ask again when digits are
    // gained or lost.
    updateGeometry();
    m_progress.setValue(0);
    m_progress.animateTo(1, Motion::count);
    update();
}

QSize RollingNumber::sizeHint() const
{
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(text()))), int(std::ceil(fm.height()))};
}

void RollingNumber::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const QColor color = surroundingForeground(this);
    const QFontMetricsF fm(font());
    const QString now = text();
    const qreal t = m_progress.value();
    if (t >= 1) {
        painter.setPen(color);
        painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, now);
        return;
    }
    // Digits are matched from the right; a changed digit slides out as the
    // new one slides in, fading across the roll.
    const QString before = QString::number(m_previous);
    const qreal h = height();
    const qreal direction = m_value > m_previous ? 1 : -1;
    painter.setClipRect(rect());
    qreal x = 0;
    for (int i = 0; i < now.size(); ++i) {
        const QChar digit = now.at(i);
        const int fromRight = int(now.size()) - 1 - i;
        // From 99 to 100, the leading 1 gets j = -1 and slides in with no old digit to replace.
        const int j = int(before.size()) - 1 - fromRight;
        const QChar old = j >= 0 ? before.at(j) : QChar();
        const qreal w = fm.horizontalAdvance(digit);
        const QRectF cell(x, 0, w, h);
        if (old == digit) {
            painter.setPen(color);
            painter.drawText(cell, Qt::AlignCenter, QString(digit));
        } else {
            painter.setPen(scaledAlpha(color, t));
            // On a rise the new digit comes up from below as the old one leaves upwards; on a fall
            // both move down.
            painter.drawText(cell.translated(0, direction * (1 - t) * h * 0.8), Qt::AlignCenter, QString(digit));
            if (!old.isNull()) {
                painter.setPen(scaledAlpha(color, 1 - t));
                painter.drawText(cell.translated(0, -direction * t * h * 0.8), Qt::AlignCenter, QString(old));
            }
        }
        x += w;
    }
}

} // namespace pomarel
