/*
 * Runs the fade through the view's ViewTransition, and leaves the view untouched under Reduce
 * Motion.
 */
#include "UI/kit/FadeIn.h"

#include "UI/kit/ViewTransition.h"

namespace pomarel {

void fadeIn(QWidget* view, const Motion& motion)
{
    if (Theme::instance().reduceMotion())
        return;
    ViewTransition::of(view)->run({0, {}, 1}, {}, motion);
}

} // namespace pomarel
