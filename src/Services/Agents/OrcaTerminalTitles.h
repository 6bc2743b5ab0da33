#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace pomarel::OrcaTerminalTitles {

// The Orca tool's terminal list ("terminal list --json") as a map from
// terminal handle to its cleaned tab title; empty when the output is not such
// a list. A later terminal with the same handle replaces an earlier one.
QHash<QString, QString> parse(const QByteArray& output);

// A raw tab title without its leading spinner and status glyphs and without
// surrounding spaces and tabs; nothing when no text is left, when it is only
// "Claude Code", or when the raw title begins with "..".
std::optional<QString> clean(const QString& title);

} // namespace pomarel::OrcaTerminalTitles
