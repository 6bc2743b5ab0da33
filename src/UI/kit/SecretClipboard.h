#pragma once

#include <QString>
#include <chrono>

namespace pomarel::SecretClipboard {

// The entry clipboard managers read to leave a copied text out of their
// history.
inline constexpr char hintType[] = "x-kde-passwordManagerHint";
// How long a copied secret stays on the clipboard.
inline constexpr std::chrono::milliseconds defaultClearAfter {60000};

// Puts `secret` on the clipboard, marked as a secret, and takes it off again
// after `clearAfter` unless something else was copied meanwhile.
void copy(const QString& secret, std::chrono::milliseconds clearAfter = defaultClearAfter);
// Empties the clipboard when it still holds `secret`.
void clearIfStill(const QString& secret);

} // namespace pomarel::SecretClipboard
