/*
 * Feeds single keys to the type-ahead search and checks the text that results, or that the key is
 * left for someone else to handle. Key presses are first classed as a shortcut, a delete or typed
 * characters, and that class together with the current text decides the outcome. The query keeps
 * nothing between calls, so each case stands alone.
 */
#include "Model/TypeAhead.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Key = TypeAhead::Key;

TEST(TypeAhead, KeysEditTheSearchOrPassThrough)
{
    // Two UTF-16 units that make one letter; the emoji below takes five. Both must be added and
    // deleted as one character.
    const QString accented = QStringLiteral("e\u0301"); // e + combining acute
    const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // woman technologist
    // An expected value of nullopt means the key is not taken, which differs from an empty string,
    // where the key was taken and the search is now empty.
    struct Case {
        const char* what;
        QString current;
        Key key;
        std::optional<QString> expected;
    };
    // Length is judged in whole characters, not units: "bc" is refused as two, while the accented
    // letter, also two units, is accepted. Deleting after "a" plus the emoji goes from six units
    // to one. Delete on an empty search passes through, but deleting the last character yields an
    // empty search.
    const Case cases[] = {
        {"first letter", QString(), Key::characters(QStringLiteral("a")), QStringLiteral("a")},
        {"appends", QStringLiteral("ab"), Key::characters(QStringLiteral("c")), QStringLiteral("abc")},
        {"space never starts", QString(), Key::characters(QStringLiteral(" ")), std::nullopt},
        {"space inside", QStringLiteral("ab"), Key::characters(QStringLiteral(" ")), QStringLiteral("ab ")},
        {"delete", QStringLiteral("abc"), Key::deleteKey(), QStringLiteral("ab")},
        {"delete on empty", QString(), Key::deleteKey(), std::nullopt},
        {"return", QStringLiteral("ab"), Key::characters(QStringLiteral("\r")), std::nullopt},
        {"escape", QStringLiteral("ab"), Key::characters(QStringLiteral("\x1b")), std::nullopt},
        {"tab", QString(), Key::characters(QStringLiteral("\t")), std::nullopt},
        {"forward delete", QStringLiteral("ab"), Key::characters(QStringLiteral("\x7f")), std::nullopt},
        {"format character", QString(), Key::characters(QStringLiteral("\u200B")), std::nullopt},
        {"arrow as private use", QString(), Key::characters(QStringLiteral("\uF700")), std::nullopt},
        {"function key as private use", QStringLiteral("x"), Key::characters(QStringLiteral("\uF704")), std::nullopt},
        {"shortcut on empty", QString(), Key::shortcut(), std::nullopt},
        {"shortcut with text", QStringLiteral("ab"), Key::shortcut(), std::nullopt},
        {"two characters", QStringLiteral("a"), Key::characters(QStringLiteral("bc")), std::nullopt},
        {"nothing typed", QStringLiteral("a"), Key::characters(QString()), std::nullopt},
        {"combining accent whole", QStringLiteral("caf"), Key::characters(accented), QStringLiteral("caf") + accented},
        {"emoji whole", QStringLiteral("a"), Key::characters(emoji), QStringLiteral("a") + emoji},
        {"delete removes emoji", QStringLiteral("a") + emoji, Key::deleteKey(), QStringLiteral("a")},
        {"delete removes accented letter", QStringLiteral("caf") + accented, Key::deleteKey(), QStringLiteral("caf")},
        {"delete leaves empty", emoji, Key::deleteKey(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypeAhead::query(c.current, c.key), c.expected) << c.what;
}

TEST(TypeAhead, KeyPressesBecomeKeys)
{
    // Control turns F into the control character 0x06, so the modifier has to settle the class
    // before the text is looked at.
    EXPECT_EQ(Key::fromKeyPress(Qt::ControlModifier, Qt::Key_F, QStringLiteral("\x06")), Key::shortcut());
    // The text alone would pass for typing here; the modifier still makes it a shortcut.
    EXPECT_EQ(Key::fromKeyPress(Qt::MetaModifier, Qt::Key_A, QStringLiteral("a")), Key::shortcut());
    // The modifier also outranks the delete key, so this combination does not shorten the search.
    EXPECT_EQ(Key::fromKeyPress(Qt::ControlModifier, Qt::Key_Backspace, QStringLiteral("\b")), Key::shortcut());
    EXPECT_EQ(Key::fromKeyPress(Qt::NoModifier, Qt::Key_Backspace, QStringLiteral("\b")), Key::deleteKey());
    // Shift is part of ordinary typing and does not make a shortcut.
    EXPECT_EQ(
        Key::fromKeyPress(Qt::ShiftModifier, Qt::Key_A, QStringLiteral("A")), Key::characters(QStringLiteral("A")));
    // Qt gives arrows, function and navigation keys no text: they never edit the search.
    for (int key : {Qt::Key_Left, Qt::Key_Down, Qt::Key_F5, Qt::Key_Home, Qt::Key_PageDown})
        EXPECT_EQ(
            TypeAhead::query(QStringLiteral("ab"), Key::fromKeyPress(Qt::NoModifier, key, QString())), std::nullopt);
    // Forward delete does carry text, 0x7f, so it is the query that must turn it away as a control
    // character.
    EXPECT_EQ(TypeAhead::query(
                  QStringLiteral("ab"), Key::fromKeyPress(Qt::NoModifier, Qt::Key_Delete, QStringLiteral("\x7f"))),
        std::nullopt);
}
