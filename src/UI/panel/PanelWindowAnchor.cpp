/*
 * Keeps a window at a fixed vertical distance from an icon by listening to the window's own
 * events. A filter on the view notices when it is put into another window, and each show, move,
 * resize or screen change of that window runs placeUnderIcon, which asks placement for a corner
 * and moves there.
 */
#include "UI/panel/PanelWindowAnchor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace pomarel {

PanelWindowAnchor::PanelWindowAnchor(QWidget* view, std::function<QRect()> icon)
    : QObject(view)
    , m_view(view)
    , m_icon(std::move(icon))
{
    view->installEventFilter(this);
    m_window = view->window();
    if (m_window != view)
        m_window->installEventFilter(this);
}

std::optional<QPoint> PanelWindowAnchor::placement(const QRect& frame, const QRect& icon, const QRect& available)
{
    if (!icon.isValid() || frame.isEmpty())
        return std::nullopt;
    // Below the icon when it is in the upper half of its screen, else above.
    const bool below = !available.isValid() || icon.center().y() < available.center().y();
    // QRect::bottom() is top + height - 1, hence the + 1: an icon at y 0 that is 24 high has
    // bottom 23, which puts the window at 26.
    const int top = below ? icon.bottom() + 1 + gap : icon.top() - gap - frame.height();
    if (std::abs(frame.top() - top) <= 0.5)
        return std::nullopt;
    return QPoint(frame.left(), top);
}

void PanelWindowAnchor::placeUnderIcon()
{
    if (!m_window || !m_window->isVisible() || !m_icon)
        return;
    const QRect icon = m_icon();
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen)
        screen = m_window->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // The move sends a Move event back through eventFilter; with the window in place, placement
    // returns none and the round ends.
    if (const auto at = placement(m_window->geometry(), icon, available))
        m_window->move(*at);
}

bool PanelWindowAnchor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::ParentChange) {
        // A view that is its own window keeps its filter, since ParentChange arrives through it.
        if (m_window && m_window != m_view)
            m_window->removeEventFilter(this);
        m_window = m_view->window();
        if (m_window != m_view)
            m_window->installEventFilter(this);
    }
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ScreenChangeInternal:
            placeUnderIcon();
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace pomarel
