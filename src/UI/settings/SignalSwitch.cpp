/*
 * Draws a two-state switch from one animated number, m_knob, which runs from 0 to 1. The button's
 * checked state holds the value, while m_knob decides the picture: each change of it repaints the
 * widget, and paintEvent takes the knob's place, the track's colour and the outline's strength
 * from it.
 */
#include "UI/settings/SignalSwitch.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/FocusRing.h"

#include <QPainter>

namespace pomarel {

SignalSwitch::SignalSwitch(const QString& label, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::showForKeyboardOnly(this);
    setFixedSize(hitSize);
    setAccessibleName(label);
    connect(&m_knob, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    // A flip by the user slides the knob; the owner's changes jump (setOn).
    connect(this, &QAbstractButton::clicked, this, [this](bool on) { m_knob.animateTo(on ? 1 : 0, Motion::color); });
}

void SignalSwitch::setOn(bool on)
{
    // setChecked emits toggled when the value differs but never clicked, so no slide starts here,
    // though listeners to toggled still hear of the change.
    setChecked(on);
    m_knob.setValue(on ? 1 : 0);
}

void SignalSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const qreal on = m_knob.value();
    const QRectF track = trackRect();
    const QPainterPath capsule = Shapes::capsule(track);
    painter.fillPath(capsule, mixColors(Palette::line.resolve(this), Palette::green.resolve(this), on));
    // Knob: 12 pt inside a 16 pt box, from the leading to the trailing end.
    const qreal x = track.left() + (track.width() - 16) * on;
    // The knob's left edge travels 12 points: 2 when off, 8 halfway, 14 when on, which leaves 2
    // points of track beyond it at either end.
    const QRectF knob(x + 2, track.top() + 2, 12, 12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    if (on < 1) {
        painter.setPen(QPen(scaledAlpha(Palette::muted.resolve(this), 1 - on), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(Shapes::capsule(Shapes::strokeInside(track, 1)));
    }
    if (const qreal veil = activeHover(); veil > 0)
        painter.fillPath(capsule, scaledAlpha(Palette::hover.resolve(this), veil));
    FocusRing::paint(painter, Shapes::capsule(track.adjusted(-1, -1, 1, 1)), this);
}

} // namespace pomarel
