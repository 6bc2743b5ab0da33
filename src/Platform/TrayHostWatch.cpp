#include "Platform/TrayHostWatch.h"

#include "Platform/X11Connection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <cstdlib>

namespace pomarel {

namespace {

// Adds `bits` to the events this connection selects on `window`, keeping
// what it selected before (the toolkit's own selection on the root window
// included). False when the window is gone.
bool selectEvents(xcb_connection_t* xcb, xcb_window_t window, uint32_t bits)
{
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, window), nullptr);
    if (!attributes)
        return false;
    const uint32_t mask = attributes->your_event_mask | bits;
    std::free(attributes);
    xcb_generic_error_t* error
        = xcb_request_check(xcb, xcb_change_window_attributes_checked(xcb, window, XCB_CW_EVENT_MASK, &mask));
    if (!error)
        return true;
    std::free(error);
    return false;
}

} // namespace

TrayHostWatch::TrayHostWatch(QObject* parent)
    : QObject(parent)
{
    if (xcb_connection_t* xcb = X11Connection::get()) {
        m_root = X11Connection::root(xcb);
        m_selection = X11Connection::atom(xcb, "_NET_SYSTEM_TRAY_S0");
        m_manager = X11Connection::atom(xcb, "MANAGER");
        // The MANAGER message goes to the root window for clients that
        // select its structure events.
        if (m_root && m_selection != XCB_ATOM_NONE && m_manager != XCB_ATOM_NONE
            && selectEvents(xcb, m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY)) {
            m_xcb = xcb;
            followOwner();
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        m_bus = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
            QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_bus, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayHostWatch::changed);
    }
}

TrayHostWatch::~TrayHostWatch()
{
    if (m_xcb && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayHostWatch::followOwner()
{
    xcb_get_selection_owner_reply_t* reply
        = xcb_get_selection_owner_reply(m_xcb, xcb_get_selection_owner(m_xcb, m_selection), nullptr);
    m_owner = reply ? reply->owner : 0;
    std::free(reply);
    // An owner that went between the two requests is no owner.
    if (m_owner && !selectEvents(m_xcb, m_owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY))
        m_owner = 0;
}

bool TrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_xcb || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    bool moved = false;
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        moved = client->window == m_root && client->type == m_manager && client->format == 32
            && client->data.data32[1] == m_selection;
        break;
    }
    case XCB_DESTROY_NOTIFY:
        moved = m_owner && reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == m_owner;
        break;
    default:
        break;
    }
    if (moved) {
        followOwner();
        // The toolkit learns of the new owner from this same event, after
        // the filters: tell once it has.
        QMetaObject::invokeMethod(this, &TrayHostWatch::changed, Qt::QueuedConnection);
    }
    return false;
}

} // namespace pomarel
