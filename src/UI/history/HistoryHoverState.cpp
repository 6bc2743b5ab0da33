/*
 * Keeps the current hover and signals when it really changes.
 */
#include "UI/history/HistoryHoverState.h"

namespace pomarel {

HistoryHoverState::HistoryHoverState(std::optional<HistoryHover> hover, QObject* parent)
    : QObject(parent)
    , m_hover(std::move(hover))
{
}

void HistoryHoverState::setHover(std::optional<HistoryHover> hover)
{
    if (hover == m_hover)
        return;
    // Stored before the signal, so that observers reading hover() see the new value.
    m_hover = std::move(hover);
    Q_EMIT changed();
}

void HistoryHoverState::leave(HistoryChartKind chart)
{
    if (m_hover && m_hover->chart == chart)
        setHover(std::nullopt);
}

} // namespace pomarel
