#include "UI/kit/KitButton.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/FocusRing.h"
#include "UI/kit/PointerHover.h"
#include "UI/kit/ReturnPress.h"
#include "UI/kit/Shapes.h"

#include <QEvent>
#include <QPainter>

namespace pomarel {

KitButton::KitButton(HoverTracking tracking, QWidget* parent)
    : QAbstractButton(parent)
    , m_tracking(tracking)
{
    AccessibleRole::readAsButton(this);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::showForKeyboardOnly(this);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&m_hover, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    connect(&m_press, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::pressed, this, [this] { m_press.animateTo(0.97, Motion::hover); });
    connect(this, &QAbstractButton::released, this, [this] { m_press.animateTo(1.0, Motion::hover); });
    if (tracking == HoverTracking::pointer)
        m_tracker = onPointerHover(this, [this](bool on) { setHovering(on); });
}

KitButton::~KitButton()
{
    // The widget's own destruction sends a leave to a button under the
    // pointer, after this part of it is gone: the tracker must not hear it.
    delete m_tracker;
}

void KitButton::setHelp(const QString& help)
{
    // The tooltip shows the name: it is no description of its own.
    setAccessibleName(help);
    setToolTip(DisplayText::tooltip(help));
}

void KitButton::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    m_hover.animateTo(hovering ? 1.0 : 0.0, Motion::hover);
    update();
}

void KitButton::applyChrome(QPainter& painter) const
{
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const qreal scale = Theme::instance().reduceMotion() ? 1.0 : m_press.value();
    if (scale != 1.0) {
        const QPointF c = QRectF(rect()).center();
        painter.translate(c);
        painter.scale(scale, scale);
        painter.translate(-c);
    }
}

void KitButton::enterEvent(QEnterEvent* event)
{
    if (m_tracking == HoverTracking::plain)
        setHovering(true);
    QAbstractButton::enterEvent(event);
}

void KitButton::leaveEvent(QEvent* event)
{
    if (m_tracking == HoverTracking::plain)
        setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void KitButton::hideEvent(QHideEvent* event)
{
    // A hidden button hears no leave: one that opened a window and closed
    // its panel comes back unlit.
    if (m_tracking == HoverTracking::plain && m_hovering) {
        m_hovering = false;
        m_hover.setValue(0);
    }
    QAbstractButton::hideEvent(event);
}

void KitButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void KitButton::keyPressEvent(QKeyEvent* event)
{
    if (!ReturnPress::handle(this, event))
        QAbstractButton::keyPressEvent(event);
}

bool KitButton::event(QEvent* event)
{
    const bool handled = QAbstractButton::event(event);
    // The ring goes over whatever the button drew, around its whole frame.
    if (event->type() == QEvent::Paint && FocusRing::shown(this)) {
        QPainter painter(this);
        FocusRing::paint(painter, Shapes::continuousRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6), this);
    }
    return handled;
}

} // namespace pomarel
