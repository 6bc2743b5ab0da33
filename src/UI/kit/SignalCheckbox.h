#pragma once

#include "UI/kit/KitButton.h"
#include "UI/kit/ThemeLabel.h"

namespace pomarel {

// A checkbox in the panel's look: a 14 pt box (green with a checkmark when
// on, a muted outline when off) 2 pt below the row's top, then the label 8 pt
// after it; the whole row, the empty space after a short label included, flips
// the value. Assistive technologies see an ordinary checkbox.
class SignalCheckbox : public KitButton {
    Q_OBJECT
public:
    explicit SignalCheckbox(const QString& label, QWidget* parent = nullptr);
    // A label built by the caller; it becomes part of the row (clicks on it
    // flip the box).
    explicit SignalCheckbox(QWidget* label, QWidget* parent = nullptr);

    QWidget* label() const { return m_label; }
    static constexpr qreal boxSide = 14;
    static constexpr qreal boxTop = 2;
    QRectF boxRect() const { return {0, boxTop, boxSide, boxSide}; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setUp(QWidget* label);
    QWidget* m_label = nullptr;
    MotionValue m_on {0};
};

} // namespace pomarel
