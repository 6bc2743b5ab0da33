/*
 * Holds a number and moves it by an animation created on the first animated move and reused
 * afterwards. Both ways of setting it end in changed(), which tells views to repaint; m_target is
 * kept apart from m_value so that a repeated request can be recognised.
 */
#include "UI/kit/MotionValue.h"

#include <QVariantAnimation>

namespace pomarel {

MotionValue::MotionValue(qreal initial, QObject* parent)
    : QObject(parent)
    , m_value(initial)
    , m_target(initial)
{ }

bool MotionValue::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void MotionValue::animateTo(qreal target, const Motion& motion)
{
    // A repeated request must not restart a move under way, which would stretch it out. A move
    // that was stopped short still passes, as m_value then differs from the target.
    if (target == m_target && (isAnimating() || m_value == target))
        return;
    if (Theme::instance().reduceMotion() || motion.durationMs() <= 0) {
        setValue(target);
        return;
    }
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_value = v.toReal();
            Q_EMIT changed();
        });
        connect(m_animation, &QVariantAnimation::finished, this, &MotionValue::arrived);
    }
    // Stopping early does not emit finished, so a move that is taken over sends no arrived().
    m_animation->stop();
    m_target = target;
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->setDuration(motion.durationMs());
    m_animation->setEasingCurve(motion.curve());
    m_animation->start();
}

void MotionValue::setValue(qreal target)
{
    if (m_animation)
        m_animation->stop();
    m_target = target;
    if (m_value == target)
        return;
    m_value = target;
    Q_EMIT changed();
}

} // namespace pomarel
