/*
 * Drives a temporary opacity effect from 0 to 1 with a MotionValue owned by the view.
 */
#include "UI/FadeIn.h"

#include "UI/MotionValue.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace pomarel {

void fadeIn(QWidget* view, const Motion& motion)
{
    if (Theme::instance().reduceMotion())
        return;
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(0);
    view->setGraphicsEffect(effect);
    auto* opacity = new MotionValue(0, view);
    QObject::connect(opacity, &MotionValue::changed, view, [view, effect, opacity] {
        effect->setOpacity(opacity->value());
        if (!opacity->isAnimating() && opacity->value() >= 1) {
            // This also deletes the effect, so it comes after its last use; opacity is still
            // emitting and has to wait for deleteLater.
            view->setGraphicsEffect(nullptr);
            opacity->deleteLater();
        }
    });
    opacity->animateTo(1, motion);
}

} // namespace pomarel
