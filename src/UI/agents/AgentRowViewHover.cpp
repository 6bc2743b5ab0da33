#include "UI/agents/AgentRowView.h"

#include "UI/kit/PointerHover.h"
#include "UI/kit/TabStops.h"
#include "UI/kit/ViewTransition.h"

#include <QApplication>
#include <QFocusEvent>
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

bool AgentRowView::showsActions() const
{
    const auto s = state();
    if (s && (s->kind == KillState::Kind::Terminating || s->kind == KillState::Kind::NeedsForce))
        return true;
    return m_isHovering || hasKeyboardInActions();
}

bool AgentRowView::hasKeyboardInActions() const
{
    return m_keyboardIn;
}

bool AgentRowView::focusActions(bool last)
{
    QWidget* actions = m_actions ? m_actions : this;
    if (m_actions && !m_keyboardIn) {
        m_keyboardIn = true;
        updateSwap(false);
        updateTabEntry();
        // The actions stay while the keyboard is in them.
        m_keyboardWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (m_actions && now && m_actions->isAncestorOf(now))
                return;
            disconnect(m_keyboardWatch);
            m_keyboardIn = false;
            updateSwap(true);
            updateTabEntry();
        });
    }
    if (const QList<QWidget*> stops = TabStops::within(actions); !stops.isEmpty()) {
        (last ? stops.last() : stops.first())->setFocus(last ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return true;
    }
    if (m_keyboardIn) {
        disconnect(m_keyboardWatch);
        m_keyboardIn = false;
        updateSwap(true);
        updateTabEntry();
    }
    return false;
}

void AgentRowView::updateTabEntry()
{
    // A lead card's controls are always in sight, each a Tab stop of its own.
    const bool entry = m_isSelected && m_role != AgentRole::lead && m_actions && !showsActions();
    setFocusPolicy(entry ? Qt::TabFocus : Qt::NoFocus);
}

void AgentRowView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Tab came to the row: its controls take it.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        focusActions(event->reason() == Qt::BacktabFocusReason);
}

void AgentRowView::updateSwap(bool animate)
{
    if (!m_actions || !m_resting)
        return;
    const bool show = showsActions();
    // The side that comes in slides 6 pt from its edge while fading in; the
    // side that goes slides 6 pt the other way while fading out, then hides.
    // The actions take no clicks while they go.
    QWidget* in = show ? m_actions : m_resting;
    QWidget* out = show ? m_resting : m_actions;
    const qreal away = show ? -6 : 6; // where the outgoing side goes
    m_actions->setAttribute(Qt::WA_TransparentForMouseEvents, !show);
    in->setVisible(true);
    if (!animate || Theme::instance().reduceMotion()) {
        ViewTransition::of(in)->jumpTo({});
        ViewTransition::of(out)->jumpTo({});
        out->setVisible(false);
        return;
    }
    // It comes in from where it is (a slide turned back half-way), else from its edge.
    ViewTransition* incoming = ViewTransition::of(in);
    const ViewLook from = incoming->look().isPlain() ? ViewLook {0, QPointF(-away, 0), 1} : incoming->look();
    incoming->run(from, {}, Motion::hover);
    QPointer<QWidget> leaving(out);
    ViewTransition::of(out)->runTo({0, QPointF(away, 0), 1}, Motion::hover, [leaving] {
        if (leaving)
            leaving->setVisible(false);
    });
}

void AgentRowView::setHovering(bool hovering)
{
    if (hovering == m_isHovering)
        return;
    m_isHovering = hovering;
    updateSwap(true);
    updateTabEntry();
    update();
    if (hovering)
        Q_EMIT hoverStarted();
}

void AgentRowView::endHover()
{
    if (m_hoverTracker)
        m_hoverTracker->pointerEnded();
    setHovering(false);
}

} // namespace pomarel
