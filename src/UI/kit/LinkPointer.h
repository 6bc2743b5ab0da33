#pragma once

#include <QWidget>

namespace pomarel {

// The pointing hand over a view exactly while a click on it opens something.
inline void linkPointer(QWidget* view, bool enabled)
{
    // Setting the cursor again costs a round to the window system.
    if (enabled == (view->testAttribute(Qt::WA_SetCursor) && view->cursor().shape() == Qt::PointingHandCursor))
        return;
    if (enabled)
        view->setCursor(Qt::PointingHandCursor);
    else
        view->unsetCursor();
}

} // namespace pomarel
