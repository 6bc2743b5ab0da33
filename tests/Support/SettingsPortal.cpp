/*
 * Starts a message bus for a test and answers settings questions on a bus connection. Values live
 * in one hash under "group/key", which change() writes and Read() looks up, so both must build the
 * key alike.
 */
#include "Support/SettingsPortal.h"

#include <QDBusMessage>

namespace pomarel::test {

PrivateSessionBus::PrivateSessionBus()
{
    // Without forking, the daemon stays the child that m_daemon holds, so terminate() reaches it.
    // The address goes to descriptor 1, the standard output read below.
    m_daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (m_daemon.waitForStarted(5000) && m_daemon.waitForReadyRead(5000))
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus()
{
    for (const QString& name : m_names)
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateSessionBus::connect(const QString& name)
{
    m_names.append(name);
    return QDBusConnection::connectToBus(address, name);
}

bool FakeSettingsPortal::serve(QDBusConnection connection)
{
    m_connection = connection;
    // The object is registered before the service name, so a client that sees the name appear
    // finds the object there.
    return connection.isConnected()
        && connection.registerObject(
            QStringLiteral("/org/freedesktop/portal/desktop"), this, QDBusConnection::ExportAllSlots)
        && connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

void FakeSettingsPortal::change(const QString& group, const QString& key, const QVariant& value)
{
    values.insert(group + u'/' + key, value);
    // Before serve() a value is stored without a signal.
    if (!m_connection)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    m_connection->send(signal);
}

QDBusVariant FakeSettingsPortal::Read(const QString& group, const QString& key)
{
    return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(group + u'/' + key))));
}

} // namespace pomarel::test
