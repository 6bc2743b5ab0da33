/*
 * Plays the desktop's notification service on a session bus, so a test can see what was sent and
 * answer as a desktop would. The constructor opens a named connection and claims the object path
 * and service name; incoming calls reach the slots, and Notify appends to a list the test reads.
 * Signals go out through one helper on the same connection.
 */
#include "Support/NotificationBus.h"

#include <QDBusMessage>

namespace pomarel::test {

namespace {

// The lookup in the environment and the private-bus run share this name, so both must keep using
// the same constant.
constexpr char kMarker[] = "POMAREL_TEST_NOTIFICATION_BUS";
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

bool insideNotificationBus()
{
    return qEnvironmentVariableIsSet(kMarker);
}

PrivateBusRun runCurrentTestOnNotificationBus()
{
    return runCurrentTestOnPrivateBus(kMarker);
}

FakeNotificationServer::FakeNotificationServer(QStringList capabilities)
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
    , m_capabilities(std::move(capabilities))
{
    // The object is registered before the name, so a client that sees the name appear finds the
    // object there. The first step that fails skips the rest and leaves the flag false.
    m_registered = m_connection.isConnected()
        && m_connection.registerObject(kPath, this, QDBusConnection::ExportAllSlots)
        && m_connection.registerService(kService);
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_connection.unregisterService(kService);
    m_connection.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
}

void FakeNotificationServer::invokeAction(quint32 id, const QString& action)
{
    emitSignal(QStringLiteral("ActionInvoked"), {id, action});
}

void FakeNotificationServer::close(quint32 id, quint32 reason)
{
    emitSignal(QStringLiteral("NotificationClosed"), {id, reason});
}

void FakeNotificationServer::emitSignal(const QString& name, const QVariantList& arguments)
{
    // The service name doubles as the interface name here. The arguments keep their types on the
    // wire: a quint32 id goes out as an unsigned 32-bit value.
    QDBusMessage message = QDBusMessage::createSignal(kPath, kService, name);
    message.setArguments(arguments);
    m_connection.send(message);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

quint32 FakeNotificationServer::Notify(const QString& appName, quint32 replacesId, const QString&,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints, qint32)
{
    // Ids count up from 1: the first call returns 1, the second 2.
    const quint32 id = m_nextId++;
    notifications.append({id, appName, replacesId, summary, body, actions, hints});
    return id;
}

void FakeNotificationServer::CloseNotification(quint32 id)
{
    // Sends reason 3, where a test calling close() itself sends 2 by default. The recorded
    // notification stays in the list.
    close(id, 3);
}

// Qt D-Bus sends the return value first and then the reference parameters, in order, so the caller
// gets four strings.
QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("Pomarel tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

} // namespace pomarel::test
