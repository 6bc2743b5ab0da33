#pragma once

#include "Services/Terminal/KeyTerminal.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace pomarel::KeyTerminals {

// The arrow keys' sequences: up, down, right, left.
inline const std::array<QString, 4> arrows {
    QStringLiteral("\x1b[A"), QStringLiteral("\x1b[B"), QStringLiteral("\x1b[C"), QStringLiteral("\x1b[D")};

// Cuts `text` into keys, front to back: an arrow sequence, a digit, escape,
// carriage return or tab. Nothing when the text holds anything else or is
// empty.
std::optional<QStringList> keyOnly(const QString& text);

// What a terminal's send() types for `text`: the text unchanged when it is
// made of keys; otherwise, when the terminal takes text, the text cleaned of
// control characters and escape sequences and capped; nothing when nothing
// may be typed.
std::optional<QString> typable(const QString& text, bool takesText);

// A command runner over ProcessRunner that ends a command after `timeout`.
CommandRunner runner(std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace pomarel::KeyTerminals
