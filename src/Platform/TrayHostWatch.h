#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <xcb/xcb.h>

class QDBusServiceWatcher;

namespace pomarel {

// Tells when the desktop's tray host may have come or gone, without polling.
// On X11 the host owns the system tray selection (_NET_SYSTEM_TRAY_S0 of the
// first screen): a new owner announces itself with a MANAGER message on the
// root window, and the owner's window is followed until it is destroyed. On
// the session bus, a host of status notifier items is reached through the
// org.kde.StatusNotifierWatcher name, whose owner changes are followed.
//
// Main thread only. Without X11 and without a session bus nothing can be
// seen: isWatching() is false and the caller has to ask again now and then.
class TrayHostWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit TrayHostWatch(QObject* parent = nullptr);
    ~TrayHostWatch() override;

    bool isWatching() const { return m_xcb != nullptr || m_bus != nullptr; }
    // The window that owns the tray selection now, as last seen; 0 for none.
    quint32 owner() const { return m_owner; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // Emitted once the event that tells of the change has been handed to the
    // toolkit's own handling, so a check made from a queued slot sees it.
    void changed();

private:
    // Reads the selection's owner and follows its window.
    void followOwner();

    xcb_connection_t* m_xcb = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    xcb_window_t m_owner = 0;
    QDBusServiceWatcher* m_bus = nullptr;
};

} // namespace pomarel
