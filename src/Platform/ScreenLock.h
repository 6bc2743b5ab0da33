#pragma once

#include <QDBusConnection>

namespace pomarel::ScreenLock {

// Whether this login session's screen is locked: the LockedHint of the
// logind session this process belongs to. Without logind (no system bus, or
// no session for this process) the screen counts as not locked.
bool isLocked(const QDBusConnection& bus = QDBusConnection::systemBus());

} // namespace pomarel::ScreenLock
