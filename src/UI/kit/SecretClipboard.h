#pragma once

#include <QString>

class QClipboard;
class QMimeData;

namespace pomarel::SecretClipboard {

// `text` as plain text marked as a secret: clipboard managers that honour
// the mark keep it out of their history.
QMimeData* mimeData(const QString& text);
// Replaces what `clipboard` holds with `text`, marked as a secret.
void copy(const QString& text, QClipboard* clipboard);
// Empties `clipboard` while it still holds `text`; anything copied since stays.
void forget(const QString& text, QClipboard* clipboard);

} // namespace pomarel::SecretClipboard
