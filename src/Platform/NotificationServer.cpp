/*
 * Posts desktop notifications over D-Bus without blocking and passes the server's signals on. The
 * constructor subscribes to those signals and asks for the server's capabilities; requests made
 * before the answer wait in a queue. The answer settles the permission, which then decides whether
 * the queued and all later requests are sent or answered with nothing. The capabilities also shape
 * each message sent.
 */
#include "Platform/NotificationServer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotifications, "pomarel.notifications")

namespace pomarel {

namespace {

constexpr char kInterface[] = "org.freedesktop.Notifications";

} // namespace

FreedesktopNotificationServer::FreedesktopNotificationServer(const QDBusConnection& connection, QObject* parent)
    : NotificationServer(parent)
    , m_connection(connection)
{
    // Settled while still constructing, when nobody can be connected to permissionChanged yet, so
    // no signal is emitted; callers learn it from permission().
    if (!m_connection.isConnected()) {
        qCInfo(lcNotifications) << "no session bus: notifications are not available";
        m_permission = Permission::unavailable;
        return;
    }
    const QString name = QString::fromLatin1(service);
    const QString objectPath = QString::fromLatin1(path);
    const QString interface = QString::fromLatin1(kInterface);
    // Slots given as SLOT text are looked up at run time: renaming one or changing its parameter
    // types breaks the subscription without a compile error.
    m_connection.connect(
        name, objectPath, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(quint32, QString)));
    m_connection.connect(name, objectPath, interface, QStringLiteral("NotificationClosed"), this,
        SLOT(onNotificationClosed(quint32, quint32)));

    const QDBusMessage call
        = QDBusMessage::createMethodCall(name, objectPath, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
        self->deleteLater();
        const QDBusPendingReply<QStringList> reply = *self;
        if (reply.isError()) {
            qCInfo(lcNotifications) << "no notification server:" << reply.error().name();
            m_permission = Permission::unavailable;
        } else {
            m_capabilities = reply.value();
            m_permission = Permission::granted;
        }
        // The permission is already settled and the member list emptied before any callback runs,
        // so a callback that calls notify again is served directly and doesn't alter the list
        // being walked.
        const auto queued = std::exchange(m_queued, {});
        for (const auto& [request, posted] : queued) {
            if (m_permission == Permission::granted)
                send(request, posted);
            else
                posted(std::nullopt);
        }
        // Emitted last and for both outcomes, once the waiting requests have been sent or dropped
        // in the order they came.
        Q_EMIT permissionChanged();
    });
}

void FreedesktopNotificationServer::notify(const Request& request, std::function<void(std::optional<quint32>)> posted)
{
    switch (m_permission) {
    case Permission::undetermined:
        // Stored as a copy, because the caller's request may be gone by the time the server
        // answers.
        m_queued.append({request, std::move(posted)});
        return;
    case Permission::unavailable:
        posted(std::nullopt);
        return;
    case Permission::granted:
        send(request, std::move(posted));
        return;
    }
}

void FreedesktopNotificationServer::send(const Request& request, std::function<void(std::optional<quint32>)> posted)
{
    // The protocol takes one flat list of alternating keys and labels: the pairs (default, Open)
    // and (stop, Stop) become default, Open, stop, Stop.
    QStringList actions;
    for (const auto& [key, label] : request.actions)
        actions << key << label;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pomarel"));
    // send runs only with permission granted, so the capabilities have been filled in by now.
    if (request.sound && m_capabilities.contains(QStringLiteral("sound")))
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // A body is markup to servers that announce it: names taken from agents
    // and phones must show as they are.
    const QString body
        = m_capabilities.contains(QStringLiteral("body-markup")) ? escapeMarkup(request.body) : request.body;

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
        QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // app name, replaced id (none: every notification is new), icon, summary,
    // body, actions, hints, expiry (the server's default).
    call << QStringLiteral("Pomarel") << quint32(0) << QString() << request.title << body << actions << hints
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [posted = std::move(posted)](QDBusPendingCallWatcher* self) {
            self->deleteLater();
            const QDBusPendingReply<quint32> reply = *self;
            // A failure here concerns this one notification; the permission stays granted and the
            // next request is tried as usual.
            if (reply.isError()) {
                qCInfo(lcNotifications) << "notification not shown:" << reply.error().name();
                posted(std::nullopt);
            } else {
                // The same identifier comes back in actionInvoked and closed, which is how a
                // caller matches them to its request.
                posted(reply.value());
            }
        });
}

QString FreedesktopNotificationServer::escapeMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the original text, so the ampersands of entities already written are not
    // escaped again. Quotes stay as they are.
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

// Forwards whatever id the server announces without comparing it with those posted here; listeners
// must pick out their own.
void FreedesktopNotificationServer::onActionInvoked(quint32 id, const QString& action)
{
    Q_EMIT actionInvoked(id, action);
}

// The server's reason code is dropped: listeners can't tell a dismissal from an expiry.
void FreedesktopNotificationServer::onNotificationClosed(quint32 id, quint32)
{
    Q_EMIT closed(id);
}

} // namespace pomarel
