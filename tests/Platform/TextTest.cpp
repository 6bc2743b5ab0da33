/*
 * Pins down how text is trimmed, counted, ordered, folded for search and prepared for display.
 * Most tests run small tables of cases through one or two functions. The display rules are checked
 * from two sides: over the whole code point range between two Latin letters, against a
 * classification built here from Unicode categories and a table read from disk, and over short
 * sequences where the neighbours decide. The tests share no state, but the full walk indexes that
 * table and so must assert its size first.
 */
#include "Platform/Text.h"

#include <QFile>
#include <QMap>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>

using namespace pomarel;

TEST(Text, TrimmedBlanksKeepsLineBreaks)
{
    // The no-break space and the ideographic space count as blanks too, not just ASCII ones.
    EXPECT_EQ(Text::trimmedBlanks(QStringLiteral(" \t\u00a0\u3000 claude \t")), QStringLiteral("claude"));
    // The line breaks are the outermost characters and are not blanks, so trimming stops at once
    // and the spaces inside them stay.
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
    // Dropping the last grapheme must take a whole cluster: two flags are four regional indicators
    // that pair up, so two of them go and one flag is left. A carriage return with its line feed
    // is one cluster as well, which leaves nothing.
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
    // Empty text does not fit, although its count of zero is below the maximum: a caller gets a
    // yes only for text that has something in it.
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
    // Digit runs compare as numbers, so 2 comes before 10. Case and accents do not separate the
    // letters into groups: Beta sorts between alpha and émile, and case only breaks the tie
    // between proj2 and Proj2.
    EXPECT_EQ(names,
        (QStringList {QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("émile"), QStringLiteral("proj1"),
            QStringLiteral("proj2"), QStringLiteral("Proj2"), QStringLiteral("proj10"), QStringLiteral("zeta")}));
    EXPECT_EQ(Text::naturalCompare(QStringLiteral("same"), QStringLiteral("same")), 0);
    // Strings the collator cannot tell apart still get an order, the same both ways.
    const QString a = QStringLiteral("a");
    // QStringLiteral takes its length from the literal's size, so the null counts and this string
    // has two units against one in a.
    const QString b = QStringLiteral("a\u0000");
    EXPECT_NE(Text::naturalCompare(a, b), 0);
    // The two results must be exact negatives, in magnitude as well as in sign.
    EXPECT_EQ(Text::naturalCompare(a, b), -Text::naturalCompare(b, a));
}

TEST(Text, FoldingForSearch)
{
    using Text::Fold;
    EXPECT_EQ(Text::folded(QStringLiteral("Crème BRÛLÉE"), Fold::Case), QStringLiteral("crème brûlée"));
    EXPECT_EQ(
        Text::folded(QStringLiteral("Crème BRÛLÉE"), Fold::Case | Fold::Diacritics), QStringLiteral("creme brulee"));
    // Here the accent is a separate combining mark, and it goes just as a precomposed one does.
    // Without Fold::Case the capital C stays.
    EXPECT_EQ(Text::folded(QStringLiteral("Cre\u0300me"), Fold::Diacritics), QStringLiteral("Creme"));
    EXPECT_TRUE(Text::contains(QStringLiteral("Claude Code"), QStringLiteral("CLAUDE"), Fold::Case));
    EXPECT_FALSE(Text::contains(QStringLiteral("Zoë"), QStringLiteral("zoe"), Fold::Case));
    EXPECT_TRUE(Text::contains(QStringLiteral("Zoë"), QStringLiteral("zoe"), Fold::Case | Fold::Diacritics));
    // An empty search text is found in any text, so an empty search box would filter nothing out.
    EXPECT_TRUE(Text::contains(QStringLiteral("anything"), QString(), Fold::Case));
}

TEST(Text, NaturalKeysOrderLikeNaturalCompare)
{
    const QStringList names = {QStringLiteral("proj10"), QStringLiteral("Proj2"), QStringLiteral("proj2"),
        QStringLiteral("a"), QStringLiteral("a\u0000"), QStringLiteral("\u2014"), QStringLiteral("émile"),
        QStringLiteral("Zeta"), QString()};
    // Nine names give 81 ordered pairs, including each name with itself and both directions of
    // each pair. The key must return the very value naturalCompare() does, so sorting by prepared
    // keys cannot give another order.
    for (const QString& a : names) {
        for (const QString& b : names)
            EXPECT_EQ(Text::NaturalKey(a).compare(Text::NaturalKey(b)), Text::naturalCompare(a, b))
                << qPrintable(a) << " vs " << qPrintable(b);
    }
}

TEST(Text, FirstGraphemesAndInvisibles)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The graphemes are a, b and the whole family, so the cut falls after the family and never
    // inside its joined sequence.
    EXPECT_EQ(Text::firstGraphemes(QStringLiteral("ab") + family + QStringLiteral("c"), 3), QStringLiteral("ab") + family);
    EXPECT_EQ(Text::firstGraphemes(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    EXPECT_EQ(Text::firstGraphemes(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(Text::firstGraphemes(QString(), 3), QString());

    // Controls, bidirectional overrides and isolates, zero-width spaces and
    // tag characters go; line ends and tabs are spaces on one line; the
    // joiner of an emoji sequence and ordinary spaces stay.
    const QString shown = Text::withoutInvisibles(
        QStringLiteral("a\u0000\t\n\u202Eb\u2066\u200B\u2028\u2029\uFEFF c\U000E0041") + family);
    // The two spaces after a come from the tab and the line feed; the three after b come from the
    // line separator, the paragraph separator and the ordinary space. Nothing is merged.
    EXPECT_EQ(shown, QStringLiteral("a  b   c") + family);
}

namespace {

// Unicode's Default_Ignorable_Code_Point property, read from the Unicode
// Character Database as Debian ships it: a second opinion beside the
// library the program asks.
QList<bool> defaultIgnorables()
{
    QFile file(QStringLiteral("/usr/share/unicode/DerivedCoreProperties.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<bool> ignorable(0x110000, false);
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const qsizetype hash = line.indexOf('#');
        // What follows a hash sign is a remark; before it stand the code points and the property
        // name, parted by a semicolon.
        const QList<QByteArray> fields = line.left(hash < 0 ? line.size() : hash).split(';');
        if (fields.size() != 2 || fields[1].trimmed() != "Default_Ignorable_Code_Point")
            continue;
        // A range such as 200B..200F splits at its dots into 200B, an empty field and 200F, so the
        // first and last fields are its ends. A single code point yields one field, which serves
        // as both.
        const QList<QByteArray> range = fields[0].trimmed().split('.');
        const uint first = range.first().toUInt(nullptr, 16);
        const uint last = range.last().toUInt(nullptr, 16);
        for (uint c = first; c <= last && c < 0x110000; ++c)
            ignorable[c] = true;
    }
    return ignorable;
}

QString between(char32_t before, char32_t c, char32_t after)
{
    // Code points above U+FFFF become two UTF-16 units, yet the middle character still begins at
    // index 1, because the callers' first character takes one unit.
    const char32_t units[] = {before, c, after};
    return QString::fromUcs4(units, 3);
}

} // namespace

// One rule for what reaches a screen, over every code point: how a character
// shows follows from its Unicode general category and whether it is default
// ignorable, and shown(), hidesItself() and showsAt() agree.
TEST(Text, EveryCodePointShowsAsItsClassSays)
{
    const QList<bool> ignorable = defaultIgnorables();
    // An unreadable file gives an empty list, which must stop the test here, before expected()
    // indexes it by code point.
    ASSERT_EQ(ignorable.size(), 0x110000) << "the Unicode Character Database (Debian's unicode-data) is missing";
    using Shows = Text::Shows;
    // By category, for a character between two Latin letters (where no
    // joiner or selector has anything to shape).
    const auto expected = [&ignorable](char32_t c) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
            if (c == u'\t')
                return Shows::Tab;
            // U+000A to U+000D and U+0085 end a line; other controls, such as escape (U+001B), do
            // not show.
            return (c >= 0x0A && c <= 0x0D) || c == 0x85 ? Shows::LineEnd : Shows::Control;
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return Shows::LineEnd;
        case QChar::Other_Surrogate:
            return Shows::Control; // half a pair, alone
        default:
            return ignorable[c] ? Shows::Hidden : Shows::Itself;
        }
    };
    QMap<QChar::Category, QMap<Shows, int>> seen;
    for (char32_t c = 0; c < 0x110000; ++c) {
        QString text = between(u'a', c, u'b');
        // A surrogate is no valid UTF-32 value, so a lone one is put in directly as a single
        // UTF-16 unit.
        if (QChar::isSurrogate(c))
            text = QStringLiteral("a") + QChar(char16_t(c)) + QStringLiteral("b");
        const Shows shows = Text::showsAt(text, 1);
        // An assertion that ends the test keeps one wrong rule from printing a failure for
        // thousands of code points.
        ASSERT_EQ(shows, expected(c)) << std::hex << "U+" << quint32(c) << " category " << std::dec
                                      << int(QChar::category(c));
        ++seen[QChar::category(c)][shows];
        const QString kept = Text::shown(text, Text::Lines::Kept);
        const QString joined = Text::shown(text, Text::Lines::Joined);
        switch (shows) {
        case Shows::Itself:
            ASSERT_EQ(kept, text) << std::hex << quint32(c);
            ASSERT_EQ(joined, text) << std::hex << quint32(c);
            break;
        case Shows::LineEnd:
            ASSERT_EQ(kept, QStringLiteral("a\nb")) << std::hex << quint32(c);
            ASSERT_EQ(joined, QStringLiteral("a b")) << std::hex << quint32(c);
            break;
        case Shows::Tab:
            ASSERT_EQ(kept, text);
            ASSERT_EQ(joined, QStringLiteral("a b"));
            break;
        case Shows::Control:
        case Shows::Hidden: {
            // Controls and hidden characters vanish without a gap, but half a pair leaves a
            // replacement character, although it is classed as a control.
            const QString left = QChar::isSurrogate(c) ? QStringLiteral("a\uFFFDb") : QStringLiteral("ab");
            ASSERT_EQ(kept, left) << std::hex << quint32(c);
            ASSERT_EQ(joined, left) << std::hex << quint32(c);
            break;
        }
        }
        // Line ends and tabs do not count as hiding, even though shown() may turn them into
        // something else.
        ASSERT_EQ(Text::hidesItself(text), shows == Shows::Control || shows == Shows::Hidden) << std::hex << quint32(c);
    }
    // Every class met: the hidden ones among the format characters, the
    // marks (the variation selectors, the grapheme joiner), the letters (the
    // Hangul fillers) and the unassigned (the reserved tag range).
    EXPECT_GT(seen[QChar::Other_Format][Shows::Hidden], 100);
    EXPECT_GT(seen[QChar::Other_Format][Shows::Itself], 5); // the number signs drawn over digits
    EXPECT_GT(seen[QChar::Mark_NonSpacing][Shows::Hidden], 250);
    EXPECT_GT(seen[QChar::Letter_Other][Shows::Hidden], 2);
    // These are lower bounds, not exact counts; a combination that never occurred reads as zero
    // from the map and fails.
    EXPECT_GT(seen[QChar::Other_NotAssigned][Shows::Hidden], 3000);
}

// The joiners and selectors that only shape the characters beside them stay
// where they do; the same characters anywhere else go. A carriage return
// and line feed is one line end.
TEST(Text, JoinersAndSelectorsStayOnlyWhereTheyShape)
{
    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString heart = QStringLiteral("\u2764\uFE0F");
    // The selector and the joiner stand side by side here, and both must stay: one shapes the flag
    // before it, the other ties that flag to the rainbow.
    const QString rainbowFlag = QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308");
    const QString persian = QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"); // with a non-joiner
    const QString devanagari = QStringLiteral("\u0915\u094D\u200D\u0937"); // a half form
    const QString ideograph = QStringLiteral("\u845B\U000E0100"); // an ideographic variation
    // In the first six cases the text comes back unchanged. In the others a character has nothing
    // to shape, has no place on screen, or is replaced by a plain line feed or a replacement
    // character.
    const Case cases[] = {
        {"an emoji family", family, family},
        {"an emoji with its presentation", heart, heart},
        {"a flag sequence", rainbowFlag, rainbowFlag},
        {"a Persian non-joiner", persian, persian},
        {"a Devanagari joiner", devanagari, devanagari},
        {"an ideographic variation", ideograph, ideograph},
        {"a selector after a letter", QStringLiteral("npm\uFE0F test"), QStringLiteral("npm test")},
        {"a joiner between letters", QStringLiteral("r\u200Dm"), QStringLiteral("rm")},
        {"a joiner after an emoji, before a letter", QStringLiteral("\U0001F468\u200Dx"), QStringLiteral("\U0001F468x")},
        {"a non-joiner between Latin letters", QStringLiteral("r\u200Cm"), QStringLiteral("rm")},
        {"a selector at the start", QStringLiteral("\uFE0Fa"), QStringLiteral("a")},
        {"the grapheme joiner and a filler", QStringLiteral("a\u034Fb\u115Fc"), QStringLiteral("abc")},
        {"tags", QStringLiteral("ok\U000E0069\U000E0067\U000E006E"), QStringLiteral("ok")},
        {"line ends", QStringLiteral("a\r\nb\rc\u2028d\u0085e"), QStringLiteral("a\nb\nc\nd\ne")},
        {"half a pair", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00),
            QStringLiteral("a\uFFFDb\uFFFD")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::shown(c.text, Text::Lines::Kept), c.shown) << c.name;
        // Changed text means that something hid itself, except for the line ends, which are only
        // rewritten. The string_view makes this compare the name's characters, not its pointer.
        EXPECT_EQ(Text::hidesItself(c.text), c.text != c.shown && std::string_view(c.name) != "line ends") << c.name;
    }
    // The carriage return and line feed become one space together, not two.
    EXPECT_EQ(Text::shown(QStringLiteral("a\r\nb\tc"), Text::Lines::Joined), QStringLiteral("a b c"));
    // withoutControls() is milder than shown(): the zero-width space stays, while the line
    // separator still becomes a line feed and the escape goes.
    EXPECT_EQ(Text::withoutControls(QStringLiteral("a\u200B\u2028b\x1b")), QStringLiteral("a\u200B\nb"));
}
