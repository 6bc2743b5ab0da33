#pragma once

#include <QString>
#include <optional>

namespace pomarel::HookSocket {

// The longest socket path a Unix-domain address holds: sun_path is 108 bytes
// and ends with a NUL.
constexpr qsizetype maxPathBytes = 107;

// Where the hook socket lives: Pomarel's data folder ($XDG_DATA_HOME/Pomarel,
// by default ~/.local/share/Pomarel) followed by "hooks.sock".
QString path();

// The socket path when it is fixed by an absolute XDG_DATA_HOME; nothing when
// it follows the home folder (~/.local/share/Pomarel/hooks.sock), which hooks
// and the plugin then name through the agent's own $HOME.
std::optional<QString> fixedPath();

// The home-relative part of the socket path: ".local/share/Pomarel/hooks.sock".
QString homeRelativePath();

// The same path as hook commands write it, ready to stand as one shell word:
// "$HOME/.local/share/Pomarel/hooks.sock" (in double quotes, so the agent's
// shell expands $HOME) when XDG_DATA_HOME is not set to an absolute folder,
// otherwise the absolute path, single-quoted.
QString shellWord();

// Why a Unix socket cannot be bound at `path`, in plain words; nothing when it
// can.
std::optional<QString> pathProblem(const QString& path);

} // namespace pomarel::HookSocket
