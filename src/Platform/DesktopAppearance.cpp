/*
 * Reads three look settings from the desktop's settings portal over D-Bus and keeps them current.
 * follow() subscribes to the portal's change signal and then sends one asynchronous read per
 * setting; replies and signals both end in apply(), which updates the state and emits only when a
 * result really changes. A setting that cannot be read keeps its default, so the object works
 * without a portal.
 */
#include "Platform/DesktopAppearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAppearance, "pomarel.appearance")

namespace pomarel {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");

// The portal wraps values in variants, sometimes twice (Read returns a
// variant holding the variant).
QVariant unwrap(QVariant value)
{
    // Three passes are enough for the doubled case: a variant holding a variant holding 1 loses
    // one layer in each of the first two passes, and the third finds a plain number and stops.
    for (int i = 0; i < 3; ++i) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument arg = value.value<QDBusArgument>();
            if (arg.currentType() != QDBusArgument::VariantType)
                break;
            QDBusVariant inner;
            arg >> inner;
            value = inner.variant();
        } else {
            break;
        }
    }
    return value;
}
} // namespace

DesktopAppearance::DesktopAppearance(QObject* parent)
    : QObject(parent)
{ }

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject* parent)
    : QObject(parent)
{
    follow(bus);
}

void DesktopAppearance::follow(QDBusConnection bus)
{
    // m_bus starts out unconnected, so a connected one means following has begun. An unconnected
    // bus is turned away before it is stored, which leaves a later call free to succeed.
    if (m_bus.isConnected() || !bus.isConnected())
        return;
    m_bus = bus;
    const bool ok = m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));
    if (!ok)
        qCDebug(lcAppearance) << "cannot follow the settings portal:" << m_bus.lastError().message();
    // Sent after the subscription, so a change made while the reads are under way still arrives as
    // a signal.
    read(appearanceGroup, QStringLiteral("color-scheme"));
    read(appearanceGroup, QStringLiteral("reduced-motion"));
    read(gnomeGroup, QStringLiteral("enable-animations"));
}

DesktopAppearance::Scheme DesktopAppearance::schemeFromPortal(const QVariant& value)
{
    bool ok = false;
    const uint v = value.toUInt(&ok);
    if (!ok)
        return Scheme::noPreference;
    return v == 1 ? Scheme::dark : v == 2 ? Scheme::light : Scheme::noPreference;
}

void DesktopAppearance::read(const QString& group, const QString& key)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    // The watcher is a child of this object, so a reply that comes after its destruction runs
    // nothing.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCDebug(lcAppearance) << "no" << group << key << "from the settings portal:" << reply.errorMessage();
            return;
        }
        apply(group, key, unwrap(reply.arguments().constFirst()));
    });
}

void DesktopAppearance::settingChanged(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 3)
        return;
    apply(args.at(0).toString(), args.at(1).toString(), unwrap(args.at(2)));
}

void DesktopAppearance::apply(const QString& group, const QString& key, const QVariant& value)
{
    if (group == appearanceGroup && key == QStringLiteral("color-scheme")) {
        const Scheme scheme = schemeFromPortal(value);
        if (scheme != m_scheme) {
            // Stored before the signal, so a slot that asks colorScheme() gets the new value.
            m_scheme = scheme;
            Q_EMIT colorSchemeChanged(scheme);
        }
    } else if (group == appearanceGroup && key == QStringLiteral("reduced-motion")) {
        // The two sources are kept apart and joined below: with reduced-motion at 1, a later
        // enable-animations of true leaves motion reduced.
        m_reducedByAppearance = value.toUInt() == 1;
    } else if (group == gnomeGroup && key == QStringLiteral("enable-animations")) {
        // A value that is missing counts as animations on.
        m_animationsOff = value.isValid() && !value.toBool();
    } else {
        return;
    }
    const bool reduce = m_reducedByAppearance || m_animationsOff;
    if (reduce != m_reduceMotion) {
        m_reduceMotion = reduce;
        Q_EMIT reduceMotionChanged(reduce);
    }
}

} // namespace pomarel
