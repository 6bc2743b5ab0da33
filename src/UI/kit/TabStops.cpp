#include "UI/kit/TabStops.h"

#include <QWidget>

namespace pomarel::TabStops {

QList<QWidget*> within(const QWidget* container)
{
    QList<QWidget*> stops;
    for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain()) {
        if (container->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(container)
            && w->isEnabled())
            stops.append(w);
    }
    return stops;
}

} // namespace pomarel::TabStops
