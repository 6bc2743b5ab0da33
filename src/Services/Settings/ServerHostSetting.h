#pragma once

#include "Shared/ServerHost.h"

#include <QSettings>
#include <functional>
#include <optional>

namespace pomarel::ServerHostSetting {

// The settings key that names the Pomarel server (the phone relay's, the
// account's and the team's).
inline constexpr char key[] = "mobile.relayHost";

// The server this build talks to when the key is not set; empty when the
// build names none.
QString defaultHost();

// The server named by `settings` now: the key's text when it holds one, else
// the build's server. Nothing when that text is not a server address
// ("host[:port]"), which callers treat as no server configured.
std::optional<ServerHost> read(const QSettings& settings);

// A function that reads the application's settings (UserDefaults::app()) at
// every call, so that a changed key takes effect at the next request.
using Provider = std::function<std::optional<ServerHost>()>;
Provider provider();

} // namespace pomarel::ServerHostSetting
