#pragma once

#include "UI/Theme.h"

class QWidget;

namespace pomarel {

// Fades a view in from clear with `motion` (Motion::fade for rows coming into
// a list); nothing under Reduce Motion. The view draws directly again once
// it is fully shown.
void fadeIn(QWidget* view, const Motion& motion);

} // namespace pomarel
