#include "Platform/Text.h"

#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>

using namespace pomarel;

TEST(Text, TrimmedBlanksKeepsLineBreaks)
{
    EXPECT_EQ(Text::trimmedBlanks(QStringLiteral(" \t\u00a0\u3000 claude \t")), QStringLiteral("claude"));
    EXPECT_EQ(Text::trimmedBlanks(QStringLiteral("\n a b \n")), QStringLiteral("\n a b \n"));
    EXPECT_EQ(Text::trimmedBlanks(QStringLiteral("   ")), QString());
    EXPECT_EQ(Text::trimmed(QStringLiteral("\n a b \r\n")), QStringLiteral("a b"));
}

TEST(Text, GraphemesCountWhatTheUserSees)
{
    struct Case {
        QString text;
        int count;
        QString withoutLast;
    };
    const QString accented = QStringLiteral("e\u0301"); // e + combining acute
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD"); // with a skin tone
    const Case cases[] = {
        {QString(), 0, QString()},
        {QStringLiteral("abc"), 3, QStringLiteral("ab")},
        {QStringLiteral("caf") + accented, 4, QStringLiteral("caf")},
        {QStringLiteral("a") + family, 2, QStringLiteral("a")},
        {flag + flag, 2, flag},
        {thumb, 1, QString()},
        {QStringLiteral("\r\n"), 1, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::graphemeCount(c.text), c.count) << qPrintable(c.text);
        EXPECT_EQ(Text::droppingLastGrapheme(c.text), c.withoutLast) << qPrintable(c.text);
    }
}

TEST(Text, FitsGraphemesCountsClustersNotUnits)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 8 UTF-16 units
    struct Case {
        QString text;
        qsizetype maximum;
        bool fits;
    };
    const Case cases[] = {
        {QString(), 3, false},
        {QStringLiteral("abc"), 3, true},
        {QStringLiteral("abcd"), 3, false},
        {family + family, 2, true},
        {family + family + QStringLiteral("a"), 2, false},
        {QString(100000, u'x'), 64, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text::fitsGraphemes(c.text, c.maximum), c.fits) << qPrintable(c.text.left(20));
}

TEST(Text, NaturalCompareOrdersDigitRunsByValueAndIsTotal)
{
    QStringList names
        = {QStringLiteral("proj10"), QStringLiteral("Proj2"), QStringLiteral("proj2"), QStringLiteral("alpha"),
            QStringLiteral("Beta"), QStringLiteral("proj1"), QStringLiteral("émile"), QStringLiteral("zeta")};
    std::sort(
        names.begin(), names.end(), [](const QString& a, const QString& b) { return Text::naturalCompare(a, b) < 0; });
    EXPECT_EQ(names,
        (QStringList {QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("émile"), QStringLiteral("proj1"),
            QStringLiteral("proj2"), QStringLiteral("Proj2"), QStringLiteral("proj10"), QStringLiteral("zeta")}));
    EXPECT_EQ(Text::naturalCompare(QStringLiteral("same"), QStringLiteral("same")), 0);
    // Strings the collator cannot tell apart still get an order, the same both ways.
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("a\u0000");
    EXPECT_NE(Text::naturalCompare(a, b), 0);
    EXPECT_EQ(Text::naturalCompare(a, b), -Text::naturalCompare(b, a));
}

TEST(Text, FoldingForSearch)
{
    using Text::Fold;
    EXPECT_EQ(Text::folded(QStringLiteral("Crème BRÛLÉE"), Fold::Case), QStringLiteral("crème brûlée"));
    EXPECT_EQ(
        Text::folded(QStringLiteral("Crème BRÛLÉE"), Fold::Case | Fold::Diacritics), QStringLiteral("creme brulee"));
    EXPECT_EQ(Text::folded(QStringLiteral("Cre\u0300me"), Fold::Diacritics), QStringLiteral("Creme"));
    EXPECT_TRUE(Text::contains(QStringLiteral("Claude Code"), QStringLiteral("CLAUDE"), Fold::Case));
    EXPECT_FALSE(Text::contains(QStringLiteral("Zoë"), QStringLiteral("zoe"), Fold::Case));
    EXPECT_TRUE(Text::contains(QStringLiteral("Zoë"), QStringLiteral("zoe"), Fold::Case | Fold::Diacritics));
    EXPECT_TRUE(Text::contains(QStringLiteral("anything"), QString(), Fold::Case));
}

TEST(Text, NaturalKeysOrderLikeNaturalCompare)
{
    const QStringList names = {QStringLiteral("proj10"), QStringLiteral("Proj2"), QStringLiteral("proj2"),
        QStringLiteral("a"), QStringLiteral("a\u0000"), QStringLiteral("\u2014"), QStringLiteral("émile"),
        QStringLiteral("Zeta"), QString()};
    for (const QString& a : names) {
        for (const QString& b : names)
            EXPECT_EQ(Text::NaturalKey(a).compare(Text::NaturalKey(b)), Text::naturalCompare(a, b))
                << qPrintable(a) << " vs " << qPrintable(b);
    }
}

TEST(Text, FirstGraphemesAndInvisibles)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    EXPECT_EQ(Text::firstGraphemes(QStringLiteral("ab") + family + QStringLiteral("c"), 3), QStringLiteral("ab") + family);
    EXPECT_EQ(Text::firstGraphemes(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    EXPECT_EQ(Text::firstGraphemes(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(Text::firstGraphemes(QString(), 3), QString());

    // Controls, bidirectional overrides and isolates, zero-width spaces, line
    // and paragraph separators and tag characters go; the joiner of an emoji
    // sequence and ordinary spaces stay.
    const QString shown = Text::withoutInvisibles(
        QStringLiteral("a\u0000\t\n\u202Eb\u2066\u200B\u2028\u2029\uFEFF c\U000E0041") + family);
    EXPECT_EQ(shown, QStringLiteral("ab c") + family);
}

// One definition of the characters that reorder text or draw nothing, from
// Unicode's own tables: every bidirectional control (the Arabic letter mark
// among them) and every format character that shows no glyph; the format
// characters that draw, and the characters next to the controls, are neither.
TEST(Text, BidiControlsAndInvisibleFormatCharacters)
{
    struct Case {
        char32_t c;
        bool bidi;
        bool invisible;
    };
    const Case cases[] = {
        {0x061C, true, true}, // Arabic letter mark
        {0x200E, true, true}, // left-to-right mark
        {0x200F, true, true}, // right-to-left mark
        {0x202A, true, true}, {0x202E, true, true}, {0x2066, true, true}, {0x2069, true, true},
        {0x200B, false, true}, // zero width space
        {0x200D, false, true}, // zero width joiner
        {0x2060, false, true}, // word joiner
        {0x2064, false, true}, // invisible plus
        {0x00AD, false, true}, // soft hyphen
        {0xFEFF, false, true}, {0xE0041, false, true}, // tag latin capital letter a
        {0x0600, false, false}, // Arabic number sign: drawn over the digits
        {0x110BD, false, false}, // Kaithi number sign
        {0xFFF9, false, false}, // interlinear annotation anchor
        {0x061B, false, false}, {0x2028, false, false}, {0x2065, false, false}, {0x202F, false, false},
        {u'a', false, false}, {0x05D0, false, false}, // Hebrew letter alef
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::isBidiControl(c.c), c.bidi) << std::hex << quint32(c.c);
        EXPECT_EQ(Text::isInvisibleFormat(c.c), c.invisible) << std::hex << quint32(c.c);
        const char32_t units[] = {U'x', c.c, U'y'};
        EXPECT_EQ(Text::hasInvisibleFormat(QString::fromUcs4(units, 3)), c.invisible) << std::hex << quint32(c.c);
    }
}
