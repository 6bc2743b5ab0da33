/*
 * Swaps a row's resting content for its actions. swapOnHover stacks both in a single grid cell,
 * enter and leave events go through setHovering, and updateSwap shows one and hides the other.
 */
#include "UI/AgentRowView.h"

#include <QGridLayout>

namespace pomarel {

QWidget* AgentRowView::swapOnHover(QWidget* resting)
{
    // The resting content and the actions share one place at the trailing
    // edge; the one not shown keeps its room.
    auto* area = new QWidget;
    area->setAttribute(Qt::WA_TranslucentBackground);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    m_resting = resting;
    m_actions = makeRowActions();
    for (QWidget* w : {m_resting, m_actions}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        grid->addWidget(w, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    return area;
}

// While the state is Terminating or NeedsForce the actions stay up even after the pointer has left
// the row.
bool AgentRowView::showsActions() const
{
    const auto s = state();
    if (s && (s->kind == KillState::Kind::Terminating || s->kind == KillState::Kind::NeedsForce))
        return true;
    return m_isHovering;
}

void AgentRowView::updateSwap()
{
    // Nothing to swap until swapOnHover has set both.
    if (!m_actions || !m_resting)
        return;
    const bool show = showsActions();
    m_actions->setVisible(show);
    m_resting->setVisible(!show);
}

void AgentRowView::setHovering(bool hovering)
{
    if (hovering == m_isHovering)
        return;
    m_isHovering = hovering;
    updateSwap();
    update();
}

void AgentRowView::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void AgentRowView::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

} // namespace pomarel
