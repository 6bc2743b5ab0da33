#pragma once

#include "UI/kit/Theme.h"

class QWidget;

namespace pomarel {

// Fades a view in from clear with `motion` (Motion::fade for rows coming into
// a list); nothing under Reduce Motion. Safe to call again at any moment on
// the same view: the running fade is taken over, not doubled. The view draws
// directly again once it is fully shown.
void fadeIn(QWidget* view, const Motion& motion);

} // namespace pomarel
