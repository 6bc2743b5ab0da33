#pragma once

#include "UI/kit/KitButton.h"

namespace pomarel {

// The settings window's switch: a 28 × 16 capsule track (Palette::green when
// on, Palette::line outlined in Palette::muted when off) with a white 12 pt
// knob that slides to the trailing end when on, in a 28 × 22 hit area. A
// click or Space flips it; the knob and the track colour move together with
// Motion::color (at once under Reduce Motion). Disabled it is drawn at 45 %
// and neither flips nor shows hover. Assistive technologies see a checkable
// control named by `label`.
class SignalSwitch : public KitButton {
    Q_OBJECT
public:
    explicit SignalSwitch(const QString& label, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    // Sets the value without an animation (the owner's value changed).
    void setOn(bool on);
    // 0 (off) … 1 (on): where the knob is.
    qreal knobPosition() const { return m_knob.value(); }

    static constexpr QSize hitSize {28, 22};
    static constexpr QRectF trackRect() { return {0, 3, 28, 16}; }

    QSize sizeHint() const override { return hitSize; }
    QSize minimumSizeHint() const override { return hitSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MotionValue m_knob {0};
};

} // namespace pomarel
