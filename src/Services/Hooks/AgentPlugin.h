#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace pomarel::AgentPlugin {

// The JavaScript plugin that opencode and Kilo Code load from their plugins
// folder. It reports when a session starts and stops working, and offers each
// permission request and question to Pomarel on a connection it holds open;
// an answer from the phone is passed to the agent through the agent's local
// server and acknowledged with {"delivered": <bool>}.
//
// `source` is "opencode" or "kilo" (anything else gives the empty string).
// `socketPath` is the hook socket's absolute path, or nothing when the socket
// follows the home folder, in which case the plugin finds it through the
// agent's own home folder. Both are written into the script as JSON string
// literals; the rest of the script is fixed text.
QString script(QStringView source, const std::optional<QString>& socketPath);

} // namespace pomarel::AgentPlugin
