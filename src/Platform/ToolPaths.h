#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pomarel {

// The outside programs Pomarel runs. Each is looked up only at fixed absolute
// paths, never through PATH.
enum class Tool {
    Lsof,
    Docker,
    Tmux,
    Screen,
    Zellij,
    Wezterm,
    Kitty,
    Nc,
    Git,
    Sh,
    Osascript,
    Orca,
    XdgOpen,
};

namespace ToolPaths {

// The absolute paths where `tool` is looked for, in order.
QStringList candidates(Tool tool);
// The first candidate that is an executable regular file; nothing when the
// tool is missing.
std::optional<QString> find(Tool tool);
// Whether `path` is a regular executable owned by root or this user that
// nobody else may change (what a tool run from outside the system's own
// folders must be). find() asks it of the Orca tool.
bool isTrusted(const QString& path);
// A short name for messages ("lsof", "docker").
QString name(Tool tool);

// Points `tool` at `path` alone (tests put fake tools in place this way);
// an empty list means the tool is missing.
void setOverride(Tool tool, const QStringList& paths);
void clearOverride(Tool tool);
void clearOverrides();

} // namespace ToolPaths
} // namespace pomarel
