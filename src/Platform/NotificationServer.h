#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pomarel {

// The desktop's notification server as the notifier sees it: post a
// notification with action buttons, then hear which action the user picked
// and when the notification went away. Lives on the main thread; every
// answer and signal arrives there.
class NotificationServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QString title; // plain text
        QString body; // plain text; escaped here where the server reads markup
        // Action identifiers and their button labels; "default" is a click on
        // the notification itself.
        QList<QPair<QString, QString>> actions;
        bool sound = true;
    };
    // Whether notifications can be shown: unknown until the server answered.
    enum class Permission { undetermined, granted, unavailable };

    using QObject::QObject;

    virtual Permission permission() const = 0;
    // Posts `request` once permission is known; `posted` gets the server's
    // identifier for it, or nothing when it was not shown.
    virtual void notify(const Request& request, std::function<void(std::optional<quint32>)> posted) = 0;

Q_SIGNALS:
    void permissionChanged();
    // The user picked `action` on the notification `id`.
    void actionInvoked(quint32 id, const QString& action);
    // The notification `id` was dismissed, expired or closed.
    void closed(quint32 id);
};

// No notification server: every request is dropped.
class NoNotificationServer final : public NotificationServer {
public:
    using NotificationServer::NotificationServer;
    Permission permission() const override { return Permission::unavailable; }
    void notify(const Request&, std::function<void(std::optional<quint32>)> posted) override { posted(std::nullopt); }
};

// org.freedesktop.Notifications on a D-Bus connection (the session bus).
// Permission is granted once the server answers GetCapabilities; without a
// bus or a server it is unavailable and requests are dropped. Signals are
// taken only from the owner of the server's well-known name.
class FreedesktopNotificationServer final : public NotificationServer {
    Q_OBJECT

public:
    static constexpr char service[] = "org.freedesktop.Notifications";
    static constexpr char path[] = "/org/freedesktop/Notifications";

    explicit FreedesktopNotificationServer(
        const QDBusConnection& connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    Permission permission() const override { return m_permission; }
    void notify(const Request& request, std::function<void(std::optional<quint32>)> posted) override;
    const QStringList& capabilities() const { return m_capabilities; }

    // `text` with the characters the notification markup gives meaning to
    // written as entities.
    static QString escapeMarkup(const QString& text);

private Q_SLOTS:
    void onActionInvoked(quint32 id, const QString& action);
    void onNotificationClosed(quint32 id, quint32 reason);

private:
    void send(const Request& request, std::function<void(std::optional<quint32>)> posted);

    QDBusConnection m_connection;
    Permission m_permission = Permission::undetermined;
    QStringList m_capabilities;
    QList<QPair<Request, std::function<void(std::optional<quint32>)>>> m_queued;
};

} // namespace pomarel
