#pragma once

#include <QWidget>

namespace pomarel {

// The pointing hand over a view exactly while a click on it opens something.
inline void linkPointer(QWidget* view, bool enabled)
{
    if (enabled)
        view->setCursor(Qt::PointingHandCursor);
    else
        view->unsetCursor();
}

} // namespace pomarel
