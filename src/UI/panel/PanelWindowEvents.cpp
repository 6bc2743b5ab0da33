/*
 * Reduces a window's show, hide, close and deactivate events to single calls of onShow and onHide.
 * eventFilter and follow both end in visibilityMayHaveChanged, which compares the window's
 * visibility with m_wasVisible and acts only on a difference. When the view gets a new parent,
 * follow moves the filter to the window it is then in.
 */
#include "UI/panel/PanelWindowEvents.h"

#include "UI/panel/PanelStatusButton.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace pomarel {

PanelWindowEvents::PanelWindowEvents(
    QWidget* view, bool makesKeyOnShow, std::function<void()> onShow, std::function<void()> onHide)
    : QObject(view)
    , m_view(view)
    , m_makesKeyOnShow(makesKeyOnShow)
    , m_onShow(std::move(onShow))
    , m_onHide(std::move(onHide))
{
    view->installEventFilter(this);
    follow(view->window());
}

void PanelWindowEvents::follow(QWidget* window)
{
    if (m_window == window)
        return;
    if (m_window && m_window != m_view)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window && m_window != m_view)
        m_window->installEventFilter(this);
    visibilityMayHaveChanged(false);
}

void PanelWindowEvents::forgetCallbacks()
{
    m_onShow = nullptr;
    m_onHide = nullptr;
}

bool PanelWindowEvents::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::ParentChange)
        follow(m_view->window());
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
            visibilityMayHaveChanged(false);
            break;
        case QEvent::Close:
            // The close event arrives while the window is still visible, so isVisible() can't
            // tell; passing true counts it as hidden now, and the Hide event that follows changes
            // nothing.
            visibilityMayHaveChanged(true);
            break;
        case QEvent::WindowDeactivate:
            // Once now, and once after the change that took the focus away
            // (such as hiding the window) has been carried out.
            visibilityMayHaveChanged(false);
            QTimer::singleShot(0, this, [this] { visibilityMayHaveChanged(false); });
            break;
        default:
            break;
        }
    }
    return false;
}

void PanelWindowEvents::visibilityMayHaveChanged(bool closing)
{
    if (!m_window)
        return;
    const bool visible = !closing && m_window->isVisible();
    if (visible == m_wasVisible)
        return;
    // Stored before the callbacks run, so that an event they cause is compared with the new state
    // and isn't reported twice.
    m_wasVisible = visible;
    if (visible) {
        if (m_makesKeyOnShow) {
            // Activation waits for the event loop; the copied QPointer and the checks cover a
            // window that is gone, hidden or already active by then.
            QTimer::singleShot(0, m_window, [window = m_window] {
                if (window && window->isVisible() && !window->isActiveWindow())
                    window->activateWindow();
            });
        }
        if (m_onShow)
            m_onShow();
        return;
    }
    if (m_makesKeyOnShow)
        PanelStatusButton::panelDidClose();
    if (m_onHide)
        m_onHide();
}

} // namespace pomarel
