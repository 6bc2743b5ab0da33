#pragma once

#include <QString>

namespace pomarel::ShellQuote {

// `text` as one POSIX shell word: unchanged when it holds only characters that
// no shell treats specially (letters, digits and _ - . / + : @ % , =),
// otherwise in single quotes with each ' written as '\''.
QString word(const QString& text);

} // namespace pomarel::ShellQuote
