#pragma once

#include "Support/PrivateBus.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace pomarel::test {

// True inside the private bus the notification tests run on.
bool insideNotificationBus();
// Runs the current test again on a private session bus.
PrivateBusRun runCurrentTestOnNotificationBus();

// Runs the calling test again on a private session bus and reports its
// outcome; inside that bus the test goes on.
#define RUN_ON_PRIVATE_BUS()                                                                                           \
    do {                                                                                                               \
        if (!pomarel::test::insideNotificationBus()) {                                                                          \
            const pomarel::test::PrivateBusRun run = pomarel::test::runCurrentTestOnNotificationBus();                                   \
            if (run.result == pomarel::test::PrivateBusRun::Unavailable)                                                        \
                GTEST_SKIP() << run.output.toStdString();                                                              \
            EXPECT_EQ(run.result, pomarel::test::PrivateBusRun::Passed) << run.output.toStdString();                            \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

// A notification server of the test's own on its own bus connection: owns
// org.freedesktop.Notifications, records every Notify call and sends the
// signals a real server sends.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        quint32 id = 0;
        QString appName;
        quint32 replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")});
    ~FakeNotificationServer() override;
    // Whether it owns the name on the session bus.
    bool registered() const { return m_registered; }

    QList<Notification> notifications;

    void invokeAction(quint32 id, const QString& action);
    void close(quint32 id, quint32 reason = 2);

public Q_SLOTS:
    QStringList GetCapabilities();
    quint32 Notify(const QString& appName, quint32 replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, qint32 expireTimeout);
    void CloseNotification(quint32 id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    void emitSignal(const QString& name, const QVariantList& arguments);

    QDBusConnection m_connection;
    QStringList m_capabilities;
    bool m_registered = false;
    quint32 m_nextId = 1;
};

} // namespace pomarel::test
