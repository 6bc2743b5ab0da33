#pragma once

#include <QString>
#include <variant>

namespace pomarel {

// The hygiene of prompt text from the phone before it is typed into a
// terminal.
namespace PromptText {

enum class Problem { empty, tooLong, tooManyLines, shellCommand, controlCharacters };

// Longest prompt, in UTF-8 bytes.
inline constexpr qsizetype maxBytes = 8000;
// Fewest line feeds that make a prompt too long.
inline constexpr qsizetype maxLineFeeds = 200;

// CR LF and a lone CR become one LF; trailing spaces, tabs and line feeds go.
QString normalize(const QString& text);
// The normalised text, or why it cannot be typed: blank; a character no
// screen shows as it is (Text::shown(): a control, a separator, a
// bidirectional control, the byte order mark, a zero-width character …; tab
// and line feed are fine); more than 8,000 UTF-8 bytes, 200 line feeds or
// more, or a shell command (a first non-blank "!").
std::variant<QString, Problem> check(const QString& text);

} // namespace PromptText

} // namespace pomarel
