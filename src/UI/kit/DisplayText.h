#pragma once

#include <QString>

namespace pomarel::DisplayText {

// Text from outside (process names, folders, branches, titles, errors) made
// safe for a one-line label, as every screen takes it (Text::shown()): line
// ends and tabs read as spaces, and what draws nothing (controls,
// bidirectional overrides and isolates, zero-width characters) is removed, so
// a name cannot reorder, hide or break the line.
QString oneLine(const QString& text);

// A menu item's text from outside shown as written: one line, and its "&"
// kept as it is instead of marking the key of the item.
QString menuItem(const QString& text);

// A tooltip that shows `text` as written: the tooltip machinery would read
// markup in it otherwise. Its lines are never broken inside a word, a path or
// a URL; a line longer than 100 characters is broken at spaces.
QString tooltip(const QString& text);

} // namespace pomarel::DisplayText
