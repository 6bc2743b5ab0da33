#pragma once

#include "UI/kit/Theme.h"

#include <QObject>

class QVariantAnimation;

namespace pomarel {

// A number that moves to new targets with one of the theme's animations, or at
// once while Reduce Motion is on. Views read value() while painting.
class MotionValue : public QObject {
    Q_OBJECT
public:
    explicit MotionValue(qreal initial = 0, QObject* parent = nullptr);

    qreal value() const { return m_value; }
    qreal target() const { return m_target; }
    bool isAnimating() const;

    // Moves to `target` with `motion`; a running move is taken over from where
    // it is. Nothing happens when `target` is already the target.
    void animateTo(qreal target, const Motion& motion);
    // Jumps to `target`, stopping any move.
    void setValue(qreal target);

Q_SIGNALS:
    void changed();
    // An animated move reached its target (not sent for jumps).
    void arrived();

private:
    qreal m_value;
    qreal m_target;
    QVariantAnimation* m_animation = nullptr;
};

} // namespace pomarel
