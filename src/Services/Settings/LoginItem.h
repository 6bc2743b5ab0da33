#pragma once

#include <QString>

namespace pomarel::LoginItem {

// Starting Pomarel at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/pomarel.desktop, which the desktop session
// reads when the user logs in.

QString desktopFilePath();

// The autostart entry that runs `executable` (an absolute path), quoted as
// the desktop entry format requires.
QString desktopEntry(const QString& executable);

// Writes the autostart entry for the running executable when `enabled`, and
// removes it otherwise (a missing entry is fine). False with the reason in
// `error` when the file cannot be written or removed. In inert mode nothing
// is written or removed.
bool setEnabled(bool enabled, QString* error = nullptr);

// Whether the autostart entry exists.
bool isEnabled();

} // namespace pomarel::LoginItem
