#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pomarel::OrcaCLI {

// The Orca app's command-line tool: where it is, the two commands that act on
// a terminal by its handle, and the readers of its JSON replies. Stateless;
// the commands block while the tool runs, so call them off the main thread.

// The tool, only at its fixed paths and only when it is a regular executable
// owned by root or this user that nobody else may change; nothing otherwise.
std::optional<QString> url();

// Types `text` into the terminal `handle` (Return after it when `enter`);
// nothing on success, else the error for the user.
std::optional<QString> send(const QString& cli, const QString& handle, const QString& text, bool enter);
// Shows the terminal `handle` in Orca; nothing on success, else the error.
std::optional<QString> switchTerminal(const QString& cli, const QString& handle);

// Nothing when the reply says "ok" and the status is 0; otherwise `fallback`,
// with the reply's error code in parentheses when it gives one.
std::optional<QString> error(const QByteArray& json, int exitStatus, const QString& fallback);
// The lines of a read's "tail", joined with line feeds.
std::optional<QString> screen(const QByteArray& json);
// As screen(), only for a successful read of the rendered screen.
std::optional<QString> renderedScreen(const QByteArray& json);

} // namespace pomarel::OrcaCLI
