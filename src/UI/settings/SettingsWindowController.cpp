#include "UI/settings/SettingsWindowController.h"

#include "Platform/X11ActiveWindow.h"
#include "UI/kit/WindowPlacement.h"

#include <QTimer>

namespace pomarel {

SettingsWindowController::SettingsWindowController(
    SettingsWindow::PageFactory pages, PhoneHeadlineSource* phone, QObject* parent)
    : QObject(parent)
    , m_pages(std::move(pages))
    , m_phone(phone)
{
}

SettingsWindowController::~SettingsWindowController()
{
    delete m_window;
}

void SettingsWindowController::show(QScreen* screen)
{
    if (!m_window) {
        m_window = new SettingsWindow(m_pages, m_phone);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        if (m_made)
            m_made(m_window);
        WindowPlacement::openOn(m_window, screen);
    }
    m_window->show();
    for (const int delay : {0, 250, 850})
        QTimer::singleShot(delay, m_window, [this] { front(); });
}

void SettingsWindowController::front()
{
    if (!m_window || !m_window->isVisible())
        return;
    m_window->raise();
    m_window->activateWindow();
    // Through the window manager, as a pager would: it moves the window to
    // the current desktop and gives it the focus.
    X11ActiveWindow::activate(quint32(m_window->winId()));
}

} // namespace pomarel
