/*
 * Subscribes to logind's sleep signal on the given bus and passes its second half on as woke(); a
 * missing bus or failed subscription is logged and leaves m_watching false.
 */
#include "Platform/WakeWatch.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWake, "pomarel.wake")

namespace pomarel {

WakeWatch::WakeWatch(const QDBusConnection& connection, QObject* parent)
    : QObject(parent)
    , m_connection(connection)
{
    if (!m_connection.isConnected()) {
        qCInfo(lcWake) << "no system bus: wake-ups are not seen";
        return;
    }
    // Bound to the service name: only logind's own signal counts.
    m_watching = m_connection.connect(QString::fromLatin1(service), QString::fromLatin1(path),
        QString::fromLatin1(interface), QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (!m_watching)
        qCInfo(lcWake) << "cannot watch logind: wake-ups are not seen";
}

void WakeWatch::onPrepareForSleep(bool sleeping)
{
    // logind sends true before the sleep and false after it.
    if (!sleeping)
        Q_EMIT woke();
}

} // namespace pomarel
