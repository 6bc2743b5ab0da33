#pragma once

#include <QString>
#include <optional>

namespace pomarel::RootStart {

// Why Pomarel must not start, run as root: its configuration or data folder
// is not root's own from "/" on (sudo -E keeps the user's HOME, so the
// folders would be the user's, who could swap a link in at any moment and
// have root write or remove what it names). One plain sentence; nothing when
// not run as root or when both folders are root's own.
std::optional<QString> refusal();

} // namespace pomarel::RootStart
