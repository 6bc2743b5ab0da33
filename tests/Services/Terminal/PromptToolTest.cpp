/*
 * Checks PromptTool's text helpers on plain strings, with no terminal or process. One cuts a
 * screen down to its last lines; the other two clean text before it is typed, and differ in that
 * only typable() limits the length.
 */
#include "Services/Terminal/PromptTool.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(PromptToolTest, TailKeepsTheLastNonEmptyLinesWithoutTrailingBlanks)
{
    const QString text = QStringLiteral("one\ntwo  \n\nthree\t \nfour   \n\n  \n\n");
    // Trailing blank lines go before the count, but the blank line between two and three takes one
    // of the three places.
    EXPECT_EQ(PromptTool::tail(text, 3), QStringLiteral("\nthree\nfour"));
    EXPECT_EQ(PromptTool::tail(text, 2), QStringLiteral("three\nfour"));
    EXPECT_EQ(PromptTool::tail(text, 100), QStringLiteral("one\ntwo\n\nthree\nfour"));
    EXPECT_EQ(PromptTool::tail(QString(), 60), QString());
    EXPECT_EQ(PromptTool::tail(QStringLiteral("  a"), 60), QStringLiteral("  a"));
}

TEST(PromptToolTest, TypableKeepsLinesAndDropsEverythingThatDrivesTheTerminal)
{
    struct Case {
        QString text;
        QString typed;
    };
    // A title sequence goes whole, its text included, up to the bell that ends it. U+009B is the
    // one-character form of ESC [, so 31m goes with it.
    const Case cases[] = {
        {QStringLiteral("plain text"), QStringLiteral("plain text")},
        {QStringLiteral("two\nlines"), QStringLiteral("two\nlines")},
        {QStringLiteral("crlf\r\nline"), QStringLiteral("crlf\nline")},
        {QStringLiteral("end\x1b[201~; rm -rf ~\r"), QStringLiteral("end; rm -rf ~")},
        {QStringLiteral("title\x1b]0;owned\x07 bell\x07 c1\u009b31m"), QStringLiteral("title bell c1")},
        {QStringLiteral("  leading stays"), QStringLiteral("  leading stays")},
        {QStringLiteral("a\ttab stays"), QStringLiteral("a\ttab stays")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PromptTool::typable(c.text), c.typed) << c.text.toStdString();
        EXPECT_EQ(PromptTool::stripped(c.text), c.typed) << c.text.toStdString();
    }
    EXPECT_EQ(PromptTool::typable(QString(9000, u'a')).size(), PromptTool::maxLength);
    // Cleaning alone cuts nothing but what drives the terminal.
    EXPECT_EQ(PromptTool::stripped(QString(9000, u'a') + QStringLiteral("\x1b[0m\nb")).size(), 9002);
}
