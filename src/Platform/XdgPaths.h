#pragma once

#include <QString>

namespace pomarel::XdgPaths {

// The user's home folder ($HOME, else the password database's entry).
QString home();
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// $XDG_DATA_HOME, else ~/.local/share.
QString dataHome();
// $XDG_CACHE_HOME, else ~/.cache.
QString cacheHome();
// $XDG_RUNTIME_DIR when set and absolute, else empty.
QString runtimeDir();

// Pomarel's own data folder: dataHome()/Pomarel (the hook socket, history,
// phone counters). Not created here; see ensurePrivateDir.
QString appSupport();
// Pomarel's configuration folder: configHome()/Pomarel.
QString appConfig();

// Creates `path` (and missing parents) and makes it a private folder: it must
// be a real directory (not a link) owned by this user, and ends up with mode
// 0700. Returns false with a plain-words reason in `error` otherwise.
bool ensurePrivateDir(const QString& path, QString* error = nullptr);

} // namespace pomarel::XdgPaths
