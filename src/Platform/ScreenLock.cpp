/*
 * Asks logind over D-Bus in two steps: the manager names the object path of the session this
 * process belongs to, then that session's properties give the lock hint. A failed step answers
 * false.
 */
#include "Platform/ScreenLock.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace pomarel::ScreenLock {

bool isLocked(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    const QString service = QStringLiteral("org.freedesktop.login1");
    QDBusInterface manager(service, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), bus);
    if (!manager.isValid())
        return false;
    // The calls block the caller, so each gets 2000 ms; a slow logind can hold these two for about
    // 4 s together.
    manager.setTimeout(2000);
    const QDBusReply<QDBusObjectPath> session = manager.call(QStringLiteral("GetSessionByPID"), quint32(::getpid()));
    if (!session.isValid())
        return false;
    QDBusInterface properties(service, session.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    properties.setTimeout(2000);
    const QDBusReply<QDBusVariant> locked = properties.call(QStringLiteral("Get"),
        QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("LockedHint"));
    return locked.isValid() && locked.value().variant().toBool();
}

} // namespace pomarel::ScreenLock
