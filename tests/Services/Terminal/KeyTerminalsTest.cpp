/*
 * Pins the rules for what may be typed into an agent's terminal, as tables of input and expected
 * output. keyOnly cuts a text into single key presses or refuses it, clean strips free text of
 * anything a terminal would act on, and typable chooses between the two.
 */
#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/TypedText.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

const QString esc = QStringLiteral("\x1b");

} // namespace

// It is all or nothing: one character that is no key refuses the whole text, so "1 " fails because
// of its space. An arrow sequence is matched before a lone ESC, so ESC [B is one key while ESC
// followed by a tab is two. An empty text is refused as well.
TEST(KeyTerminalsTest, CutsTextsIntoKeysOrRefusesThem)
{
    struct Case {
        QString text;
        std::optional<QStringList> keys;
    };
    const QList<Case> cases {
        {QStringLiteral("1"), QStringList {QStringLiteral("1")}},
        {QStringLiteral("12"), QStringList {QStringLiteral("1"), QStringLiteral("2")}},
        {esc + QStringLiteral("[B\r"), QStringList {esc + QStringLiteral("[B"), QStringLiteral("\r")}},
        {esc + QStringLiteral("\t\r0"), QStringList {esc, QStringLiteral("\t"), QStringLiteral("\r"), QStringLiteral("0")}},
        {esc + QStringLiteral("[A") + esc + QStringLiteral("[D"),
            QStringList {esc + QStringLiteral("[A"), esc + QStringLiteral("[D")}},
        {QStringLiteral("y"), std::nullopt},
        {QString(), std::nullopt},
        // ESC alone is a key, but the bracket and Z after it are not.
        {esc + QStringLiteral("[Z"), std::nullopt},
        {QStringLiteral("\r\n"), std::nullopt},
        {QStringLiteral("1 "), std::nullopt},
        {QStringLiteral("\u0661"), std::nullopt}, // an Arabic-Indic digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyTerminals::keyOnly(c.text), c.keys) << c.text.toStdString();
}

TEST(KeyTerminalsTest, CleansTypedTextOfControlsAndEscapeSequences)
{
    struct Case {
        QString text;
        QString cleaned;
    };
    // A sequence goes as a whole, not just its ESC. A title runs up to BEL or ESC \, so "x", ESC
    // "]0;title", BEL, "y" leaves "xy". U+009B opens a sequence on its own, which takes "31m" with
    // it. Line ends vanish without a space, but a tab stays.
    const QList<Case> cases {
        {QStringLiteral("fix the tests"), QStringLiteral("fix the tests")},
        // A bracketed-paste end marker would end the paste and run the rest.
        {QStringLiteral("a") + esc + QStringLiteral("[201~rm -rf ~\r"), QStringLiteral("arm -rf ~")},
        {QStringLiteral("line one\nline two\r\n"), QStringLiteral("line oneline two")},
        {QStringLiteral("x") + esc + QStringLiteral("]0;title\x07y"), QStringLiteral("xy")},
        {QStringLiteral("x") + esc + QStringLiteral("]52;c;ZWNobw==") + esc + QStringLiteral("\\y"),
            QStringLiteral("xy")},
        {QStringLiteral("x") + esc + QStringLiteral("Py") + esc + QStringLiteral("\\z"), QStringLiteral("xz")},
        {QStringLiteral("a\u009b31mb\u0085c\u007fd\u0000e"), QStringLiteral("abcde")},
        {QStringLiteral("a") + esc + QStringLiteral("7b") + esc + QStringLiteral("(Bc"), QStringLiteral("abc")},
        {QStringLiteral("tab\there"), QStringLiteral("tab\there")}, // typed as written
        {QStringLiteral("ünïcödé ✔ 😀"), QStringLiteral("ünïcödé ✔ 😀")},
        {QStringLiteral("trailing") + esc, QStringLiteral("trailing")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypedText::clean(c.text), c.cleaned) << c.text.toStdString();

    // Text over the limit is cut and not refused: the 50 extra letters are dropped.
    EXPECT_EQ(TypedText::clean(QString(TypedText::maxLength + 50, QLatin1Char('a'))).size(), TypedText::maxLength);
    // The cap never splits a character made of two UTF-16 units.
    EXPECT_EQ(TypedText::clean(QStringLiteral("ab😀"), 3), QStringLiteral("ab"));
}

TEST(KeyTerminalsTest, TypesKeysUnchangedAndFreeTextOnlyWhereTextIsTaken)
{
    // Keys are tried first and pass as they are, whether or not text is taken, so "1\r" keeps its
    // Enter. Other text needs a terminal that takes text and is cleaned, which removes the Enter
    // from "yes please\r". If cleaning leaves nothing, as with "\n\x07", there is nothing to type.
    EXPECT_EQ(KeyTerminals::typable(QStringLiteral("1\r"), false), QStringLiteral("1\r"));
    EXPECT_EQ(KeyTerminals::typable(esc + QStringLiteral("[B"), true), esc + QStringLiteral("[B"));
    EXPECT_EQ(KeyTerminals::typable(QStringLiteral("yes"), false), std::nullopt);
    EXPECT_EQ(KeyTerminals::typable(QStringLiteral("yes please\r"), true), QStringLiteral("yes please"));
    EXPECT_EQ(KeyTerminals::typable(QStringLiteral("\n\x07"), true), std::nullopt);
}
