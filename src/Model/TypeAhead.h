#pragma once

#include <QString>
#include <Qt>
#include <optional>

namespace pomarel {

// How a key pressed while the agent or port list has focus edits that list's
// search text, so that typing starts a search. Typed keys accumulate with no
// time-out; only further keys or the search field change the text.
struct TypeAhead {
    // What a key press was.
    class Key {
    public:
        enum class Kind {
            Characters, // the characters the key produced
            Delete, // Backspace
            Shortcut, // any key with Control or Super held
        };

        static Key characters(QString text) { return Key(Kind::Characters, std::move(text)); }
        static Key deleteKey() { return Key(Kind::Delete, {}); }
        static Key shortcut() { return Key(Kind::Shortcut, {}); }
        // The key a list's key handler sees: Control or Super held gives a
        // shortcut whatever the key, Backspace gives delete, anything else the
        // characters it produced (none for arrows, function and navigation keys).
        static Key fromKeyPress(Qt::KeyboardModifiers modifiers, int key, const QString& text);

        Kind kind() const { return m_kind; }
        const QString& text() const { return m_text; }
        bool operator==(const Key&) const = default;

    private:
        Key(Kind kind, QString text)
            : m_kind(kind)
            , m_text(std::move(text))
        { }
        Kind m_kind;
        QString m_text;
    };

    // The new search text after `key`, or nothing when the key does not edit
    // the search (and so belongs to the rest of the panel).
    static std::optional<QString> query(const QString& current, const Key& key);
};

} // namespace pomarel
