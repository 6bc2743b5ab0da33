#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>
#include <optional>

namespace pomarel {

// The desktop's look preferences, read from the settings portal
// (org.freedesktop.portal.Settings) on the session bus and followed as they
// change: the colour scheme ("org.freedesktop.appearance" "color-scheme") and
// whether animations are on (GNOME's "enable-animations"). Without a portal,
// or where a key is not provided, nothing is known: no colour-scheme
// preference, animations on. Reads are asynchronous; nothing blocks.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    enum class Scheme { noPreference, dark, light };

    // Knows nothing until follow() is called.
    explicit DesktopAppearance(QObject* parent = nullptr);
    // Reads from the portal on `bus` at once.
    explicit DesktopAppearance(QDBusConnection bus, QObject* parent = nullptr);

    // Reads from the portal on `bus` (the session bus unless given: connecting
    // to it is a round trip to the bus, which the program's start does not
    // wait for) and follows its changes; once.
    void follow(QDBusConnection bus = QDBusConnection::sessionBus());

    Scheme colorScheme() const { return m_scheme; }
    bool reduceMotion() const { return m_reduceMotion; }

    // The portal's "color-scheme" value: 1 dark, 2 light, anything else none.
    static Scheme schemeFromPortal(const QVariant& value);

Q_SIGNALS:
    void colorSchemeChanged(pomarel::DesktopAppearance::Scheme scheme);
    void reduceMotionChanged(bool reduce);

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    void read(const QString& group, const QString& key);
    void apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection m_bus {QString()};
    Scheme m_scheme = Scheme::noPreference;
    bool m_reduceMotion = false;
    bool m_reducedByAppearance = false;
    bool m_animationsOff = false;
};

} // namespace pomarel
