#include "UI/kit/TabStops.h"

#include <QWidget>
#include <algorithm>

namespace pomarel::TabStops {

QList<QWidget*> within(const QWidget* container)
{
    struct Stop {
        QWidget* widget;
        QRect place; // in the container
    };
    QList<Stop> stops;
    for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain()) {
        if (container->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(container)
            && w->isEnabled())
            stops.append({w, QRect(w->mapTo(container, QPoint(0, 0)), w->size())});
    }
    // Top to bottom; then each line (the stops whose tops are within half a
    // height of its first one's) from left to right.
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.place.top() < b.place.top(); });
    QList<QWidget*> ordered;
    ordered.reserve(stops.size());
    for (qsizetype first = 0; first < stops.size();) {
        const QRect& lead = stops[first].place;
        qsizetype end = first + 1;
        while (end < stops.size()) {
            const QRect& other = stops[end].place;
            if (other.top() - lead.top() >= std::max(1, std::min(lead.height(), other.height()) / 2))
                break;
            ++end;
        }
        std::stable_sort(stops.begin() + first, stops.begin() + end,
            [](const Stop& a, const Stop& b) { return a.place.left() < b.place.left(); });
        for (qsizetype i = first; i < end; ++i)
            ordered.append(stops[i].widget);
        first = end;
    }
    return ordered;
}

bool cycle(const QWidget* container, bool next)
{
    const QList<QWidget*> stops = within(container);
    if (stops.isEmpty())
        return false;
    // From the stop that has the focus, or from the one the focus is in (a
    // control's part).
    qsizetype at = -1;
    for (QWidget* focus = container->window()->focusWidget(); focus && at < 0 && focus != container;
         focus = focus->parentWidget())
        at = stops.indexOf(focus);
    const qsizetype to = at < 0 ? (next ? 0 : stops.size() - 1) : (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace pomarel::TabStops
