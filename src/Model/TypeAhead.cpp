/*
 * Turns a key press into an edit of a list's search text. A press is first sorted into shortcut,
 * delete or characters, and the new text is then computed from the current one; nothing is stored
 * here, so the caller keeps the result.
 */
#include "Model/TypeAhead.h"

#include "Platform/Text.h"

#include <QChar>

namespace pomarel {

TypeAhead::Key TypeAhead::Key::fromKeyPress(Qt::KeyboardModifiers modifiers, int key, const QString& text)
{
    // Tested before the key itself, so Control+Backspace is a shortcut and deletes nothing.
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        return shortcut();
    if (key == Qt::Key_Backspace)
        return deleteKey();
    return characters(text);
}

std::optional<QString> TypeAhead::query(const QString& current, const Key& key)
{
    switch (key.kind()) {
    case Key::Kind::Shortcut:
        return std::nullopt;
    case Key::Kind::Delete:
        if (current.isEmpty())
            return std::nullopt;
        return Text::droppingLastGrapheme(current);
    case Key::Kind::Characters:
        break;
    }

    const QString& typed = key.text();
    if (Text::graphemeCount(typed) != 1)
        return std::nullopt;
    // A character beyond U+FFFF takes two UTF-16 units: D83D DE00 is joined into 1F600 before its
    // category is looked up.
    const char32_t first = typed.at(0).isHighSurrogate() && typed.size() > 1
        ? QChar::surrogateToUcs4(typed.at(0), typed.at(1))
        : typed.at(0).unicode();
    const QChar::Category category = QChar::category(first);
    if (category == QChar::Other_Control || category == QChar::Other_Format)
        return std::nullopt;
    // Special keys (arrows, function keys) arrive as private-use characters on
    // some platforms; they never type into the search.
    if (first >= 0xE000 && first <= 0xF8FF)
        return std::nullopt;
    // A space can extend a search but not start one.
    if (current.isEmpty() && typed == QLatin1String(" "))
        return std::nullopt;
    return current + typed;
}

} // namespace pomarel
