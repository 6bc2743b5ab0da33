#pragma once

#include "UI/kit/MotionValue.h"

#include <QWidget>

class QPainter;

namespace pomarel {

// A count in plain decimal digits whose changed digits roll to the new value
// (up for a larger number, down for a smaller one) with Motion::count, or
// change at once under Reduce Motion. Uses the surrounding font and colour.
class RollingNumber : public QWidget {
    Q_OBJECT
public:
    explicit RollingNumber(qint64 value = 0, QWidget* parent = nullptr);
    qint64 value() const { return m_value; }
    void setValue(qint64 value);
    QString text() const { return QString::number(m_value); }
    bool isRolling() const { return m_progress.isAnimating(); }

    QSize sizeHint() const override;

    // Draws `now` from `left` in cells as tall as `box`, its digits that differ
    // from `before` (matched from the right) rolling in at `progress` (0 … 1),
    // upwards when `up`; returns the width drawn.
    static qreal paintRoll(QPainter& painter, const QRectF& box, const QString& now, const QString& before, bool up,
        qreal progress, const QColor& color);
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 m_value;
    qint64 m_previous;
    MotionValue m_progress {1};
};

} // namespace pomarel
