#pragma once

#include "Services/Terminal/KeyTerminal.h"

#include <QString>
#include <chrono>

namespace pomarel {

// What the prompt adapters share: the command runner they are built with, the
// cleaning of a prompt before it is typed, and the cut of a terminal's text
// down to its last lines.
namespace PromptTool {

// The longest prompt typed, in characters.
inline constexpr qsizetype maxLength = 8000;

// The lines of a terminal's text the phone is shown.
inline constexpr int screenLines = 60;
// The pause between pasting a prompt and submitting it, so the terminal has
// taken the paste before the submit arrives.
inline constexpr std::chrono::milliseconds settle {150};

// Runs a command with a time-out of 20 seconds.
extern const CommandRunner run;

// `text` as it may be typed into a terminal: every line cleaned of escape
// sequences and control characters, the lines joined by line feeds, cut to
// `maxLength` characters.
QString typable(const QString& text);
// `text` cleaned as typable() cleans it, whatever its length.
QString stripped(const QString& text);

// The last `lines` lines of `text`, each without trailing white space, with
// empty lines at the end dropped, joined by line feeds.
QString tail(const QString& text, int lines);

} // namespace PromptTool

} // namespace pomarel
