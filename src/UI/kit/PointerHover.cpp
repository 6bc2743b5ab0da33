#include "UI/kit/PointerHover.h"

#include <QEnterEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QWidget>

namespace pomarel {

namespace {
// Left and top edges are inside, right and bottom edges outside.
bool frameContains(const QRectF& frame, QPointF p)
{
    return p.x() >= frame.left() && p.x() < frame.left() + frame.width() && p.y() >= frame.top()
        && p.y() < frame.top() + frame.height();
}
} // namespace

PointerHoverTracker::PointerHoverTracker(QWidget* target, std::function<void(bool)> action)
    : QObject(target)
    , m_target(target)
    , m_action(std::move(action))
{
    target->setAttribute(Qt::WA_Hover);
    target->installEventFilter(this);
    m_lastFrame = currentFrame();
}

void PointerHoverTracker::pointerActive(QPointF windowPoint)
{
    m_hover.pointer = windowPoint;
    if (m_hover.isHovering)
        return;
    m_hover.isHovering = true;
    m_lastFrame = currentFrame();
    watchAncestors();
    m_action(true);
}

void PointerHoverTracker::pointerEnded()
{
    m_hover.pointer.reset();
    if (!m_hover.isHovering)
        return;
    m_hover.isHovering = false;
    unwatchAncestors();
    m_action(false);
}

void PointerHoverTracker::frameChanged(const QRectF& windowFrame)
{
    if (!m_hover.isHovering || !m_hover.pointer || frameContains(windowFrame, *m_hover.pointer))
        return;
    m_hover = {};
    unwatchAncestors();
    m_action(false);
}

QRectF PointerHoverTracker::currentFrame() const
{
    if (!m_target)
        return {};
    const QWidget* window = m_target->window();
    return QRectF(m_target->mapTo(window, QPoint(0, 0)), QSizeF(m_target->size()));
}

void PointerHoverTracker::watchAncestors()
{
    unwatchAncestors();
    // While hovering, the moves of every widget that carries the target: a
    // scroll moves the list's content widget, not the row. (Only then: a
    // list of many rows would otherwise filter every event of its content
    // through every row.)
    if (!m_target)
        return;
    for (QWidget* w = m_target->parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
        if (w->isWindow())
            break;
    }
}

void PointerHoverTracker::unwatchAncestors()
{
    for (const auto& w : std::as_const(m_watched)) {
        if (w)
            w->removeEventFilter(this);
    }
    m_watched.clear();
}

bool PointerHoverTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_target)
        return false;
    const QWidget* window = m_target->window();
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Enter:
            pointerActive(m_target->mapTo(window, static_cast<QEnterEvent*>(event)->position()));
            break;
        case QEvent::HoverMove:
        case QEvent::HoverEnter:
            pointerActive(m_target->mapTo(window, static_cast<QHoverEvent*>(event)->position()));
            break;
        case QEvent::MouseMove:
            pointerActive(m_target->mapTo(window, static_cast<QMouseEvent*>(event)->position()));
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
        case QEvent::Hide:
            pointerEnded();
            break;
        case QEvent::ParentChange:
            if (m_hover.isHovering)
                watchAncestors();
            break;
        default:
            break;
        }
    }
    if (m_hover.isHovering
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize
            || event->type() == QEvent::LayoutRequest))
        scheduleFrameCheck();
    return false;
}

void PointerHoverTracker::scheduleFrameCheck()
{
    // A list that is laid out again may move a view through places it does
    // not stay in; its frame is measured once the layout has settled.
    if (m_checkPending)
        return;
    m_checkPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_checkPending = false;
            const QRectF frame = currentFrame();
            if (frame != m_lastFrame) {
                m_lastFrame = frame;
                frameChanged(frame);
            }
        },
        Qt::QueuedConnection);
}

PointerHoverTracker* onPointerHover(QWidget* widget, std::function<void(bool)> action)
{
    return new PointerHoverTracker(widget, std::move(action));
}

} // namespace pomarel
