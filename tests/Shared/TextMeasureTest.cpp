/*
 * Checks measuring and shortening of text in four units: UTF-8 bytes, bytes after JSON escaping,
 * Unicode scalars and user-perceived characters. Whatever the unit of the limit, a cut has to fall
 * between whole characters, so a result may be shorter than the limit allows. Clamping adds an
 * ellipsis that counts towards the limit. The last two tests cover cleaning: names are reduced to
 * one visible line, and longer text loses terminal escapes and controls but keeps its line ends
 * and tabs.
 */
#include "Shared/TextMeasure.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Unit = TextMeasure::Unit;

namespace {

// The bytes are 4 + 3 + 4: two emoji and the zero width joiner U+200D that binds them into one
// character.
const QString emoji
    = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // woman technologist: 3 scalars, 11 bytes, 1 character

} // namespace

TEST(TextMeasure, MeasuresEachUnit)
{
    const struct {
        QString text;
        qsizetype bytes, escaped, scalars, characters;
    } cases[] = {
        {QStringLiteral("\""), 1, 2, 1, 1}, {QStringLiteral("\\"), 1, 2, 1, 1}, {QStringLiteral("\t"), 1, 2, 1, 1},
        {QStringLiteral("\n\r\b\f"), 4, 8, 4, 4}, {QString(QChar(0x01)), 1, 6, 1, 1}, {QStringLiteral("/"), 1, 1, 1, 1},
        {QStringLiteral("é"), 2, 2, 1, 1}, {QStringLiteral("e\u0301"), 3, 3, 2, 1}, {emoji, 11, 11, 3, 1},
        {QString(QChar(0xD800)), 3, 3, 1, 1}, // an unpaired surrogate is written as U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TextMeasure::length(c.text, Unit::utf8Bytes), c.bytes);
        EXPECT_EQ(TextMeasure::length(c.text, Unit::escapedBytes), c.escaped);
        EXPECT_EQ(TextMeasure::length(c.text, Unit::scalars), c.scalars);
        EXPECT_EQ(TextMeasure::length(c.text, Unit::characters), c.characters);
    }
}

TEST(TextMeasure, CutsKeepWholeCharacters)
{
    // The text is 2 + 11 + 2 = 15 bytes. A limit of 12 leaves 10 after two letters, one too few
    // for the emoji, so the cut stops there and does not skip ahead to a letter beyond it.
    const QString text = QStringLiteral("ab") + emoji + QStringLiteral("cd");
    // An emoji at the cut is kept whole or dropped whole, from either end.
    const struct {
        qsizetype limit;
        QString leading, trailing;
    } cases[] = {
        {2, QStringLiteral("ab"), QStringLiteral("cd")},
        {12, QStringLiteral("ab"), QStringLiteral("cd")},
        {13, QStringLiteral("ab") + emoji, emoji + QStringLiteral("cd")},
        {14, QStringLiteral("ab") + emoji + QStringLiteral("c"), QStringLiteral("b") + emoji + QStringLiteral("cd")},
        {15, text, text},
        {0, QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextMeasure::leading(text, c.limit, Unit::utf8Bytes), c.leading) << c.limit;
        EXPECT_EQ(TextMeasure::trailing(text, c.limit, Unit::utf8Bytes), c.trailing) << c.limit;
    }
    // Escaped bytes: a quotation mark takes two.
    EXPECT_EQ(TextMeasure::trailing(QStringLiteral("x\"y"), 3, Unit::escapedBytes), QStringLiteral("\"y"));
    // The y takes one byte and the escaped quotation mark two, so with a limit of 2 the mark no
    // longer fits.
    EXPECT_EQ(TextMeasure::trailing(QStringLiteral("x\"y"), 2, Unit::escapedBytes), QStringLiteral("y"));
    // Flags are pairs of regional indicators, counted from the start of the run.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // A flag is two scalars of four bytes each. Twelve bytes would hold one and a half flags, and
    // half a flag must not be left over.
    EXPECT_EQ(TextMeasure::leading(flag.repeated(3), 12, Unit::utf8Bytes), flag);
    // After the letter 20 bytes remain, room for two and a half flags, so two stay.
    EXPECT_EQ(TextMeasure::leading(QStringLiteral("a") + flag.repeated(3), 21, Unit::utf8Bytes),
        QStringLiteral("a") + flag.repeated(2));
    // The third byte could hold a bare c, but that would strip the accent from it, so the letter
    // goes as well.
    EXPECT_EQ(TextMeasure::leading(QStringLiteral("abc\u0301d"), 3, Unit::utf8Bytes), QStringLiteral("ab"));
    // A letter with a combining accent is one character.
    EXPECT_EQ(TextMeasure::leading(QStringLiteral("ae\u0301"), 2, Unit::scalars), QStringLiteral("a"));
    // Halving also ends at a whole character: the emoji is dropped entirely and the four letters
    // stay.
    EXPECT_EQ(TextMeasure::halved(QStringLiteral("abcd") + emoji), QStringLiteral("abcd"));
}

TEST(TextMeasure, ClampsWithAnEllipsis)
{
    const QString eighty(80, u'x');
    EXPECT_EQ(TextMeasure::clamped(eighty, 80, Unit::characters), eighty);
    // One character over the limit costs two, because the ellipsis needs a place too: 79 + 1 = 80.
    const QString cut = TextMeasure::clamped(eighty + u'y', 80, Unit::characters);
    EXPECT_EQ(cut, QString(79, u'x') + u'\u2026');
    // Characters count user-perceived characters, not scalars.
    const QString accents = QStringLiteral("e\u0301").repeated(80);
    EXPECT_EQ(TextMeasure::clamped(accents, 80, Unit::characters), accents);
    // The text has 6 scalars. The ellipsis leaves 4 of the 5, which would take one scalar of the
    // emoji, so the cut falls back to the three letters.
    EXPECT_EQ(TextMeasure::clamped(QStringLiteral("abc") + emoji, 5, Unit::scalars), QStringLiteral("abc\u2026"));
    // The ellipsis is three bytes in UTF-8, which leaves two for letters.
    EXPECT_EQ(TextMeasure::clamped(QStringLiteral("abcdef"), 5, Unit::escapedBytes), QStringLiteral("ab\u2026"));
}

TEST(TextMeasure, DisplayNames)
{
    const QString fortyOne = QString(41, u'n');
    // Characters that draw nothing are removed and the ends trimmed, and a name with nothing left
    // is shown as a dash. The limit applies to the rest: 40 letters stay as they are, 41 become 39
    // and an ellipsis.
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("   "), QStringLiteral("\u2014")},
        {QString(), QStringLiteral("\u2014")},
        {fortyOne, QString(39, u'n') + u'\u2026'},
        {QString(40, u'n'), QString(40, u'n')},
        {QStringLiteral("evil\u202Etxt.exe"), QStringLiteral("eviltxt.exe")},
        {QStringLiteral(" a\u2028b\u0007 "), QStringLiteral("a b")}, // a line end is a space on one line
        {QStringLiteral("x\u034Fy\uFE0F\u115F"), QStringLiteral("xy")},
        {QStringLiteral("\u200Bapi\u200D "), QStringLiteral("api")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextMeasure::displayName(c.name, 40), c.shown) << c.name.toStdString();
}

TEST(TextMeasure, PrintableDropsEscapesAndControls)
{
    // The colour sequences and the bell vanish and the tab stays. The pair \r\n becomes one line
    // feed and U+0085 another, which gives the two in the result.
    EXPECT_EQ(TextMeasure::printable(QStringLiteral("\x1b[1;31mred\x1b[0m\tok\r\n\x07\u0085end")),
        QStringLiteral("red\tok\n\nend"));
    // Line ends are line feeds; what draws nothing stays, for hidesItself().
    EXPECT_EQ(TextMeasure::printable(QStringLiteral("a\u2028b\rc\u200Bd")), QStringLiteral("a\nb\nc\u200Bd"));
    // The sequence has a private marker, ">", and ends at its final letter c, so the x after it is
    // ordinary text.
    EXPECT_EQ(TextMeasure::printable(QStringLiteral("\x1b[>0cx")), QStringLiteral("x"));
}
