#pragma once

#include "UI/kit/MotionValue.h"
#include "UI/kit/ShapedText.h"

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
    ~RollingNumber() override;
    qint64 value() const { return m_value; }
    void setValue(qint64 value);
    QString text() const { return QString::number(m_value); }
    bool isRolling() const { return m_progress.isAnimating(); }

    QSize sizeHint() const override;

    // Draws `now` from `left` in cells as tall as `box`, its digits that differ
    // from `before` (matched from the right) rolling in at `progress` (0 … 1),
    // upwards when `up`; returns the width drawn. Each character is shaped
    // once per font for all counts, so a frame of a roll shapes nothing.
    static qreal paintRoll(QPainter& painter, const QRectF& box, const QString& now, const QString& before, bool up,
        qreal progress, const QColor& color);
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A step of the roll is drawn only when a digit moves by a pixel (or,
    // in a tiny font, fades by a sixth): the spring creeps for a long time at
    // its end, and its steps between pixel rows would draw the same pixels.
    void progressed();
    // The step of the roll a frame at `progress` draws.
    int frameAt(qreal progress) const;
    // The pixel rows a changed digit travels.
    qreal rows() const;

    qint64 m_value;
    qint64 m_previous;
    MotionValue m_progress {1};
    int m_drawn = 0;
    // The count at rest, kept shaped.
    ShapedText m_shown;
};

} // namespace pomarel
