#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariant>

namespace pomarel::test {

// A session bus of the test's own (a dbus-daemon), gone with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    // Empty when the daemon could not start.
    QString address;
    // A named connection to the bus.
    QDBusConnection connect(const QString& name);

private:
    QProcess m_daemon;
    QStringList m_names;
};

// The desktop's settings portal as a desktop serves it: values are returned
// wrapped twice, as the portal's Read does, and changes are announced with
// its SettingChanged signal.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Serves the portal on `connection`; false when it could not.
    bool serve(QDBusConnection connection);
    // Sets a value and announces the change.
    void change(const QString& group, const QString& key, const QVariant& value);

    QHash<QString, QVariant> values;

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key);

private:
    std::optional<QDBusConnection> m_connection;
};

} // namespace pomarel::test
