/*
 * Pins down what happens to a prompt's text before it may be typed. Normalizing unifies line ends
 * and trims the end, and checking gives back either that normalized text or the one problem that
 * rules it out. The table puts sizes and line counts right at their limits and pairs characters
 * that must be refused with similar ones that must pass.
 */
#include "Services/Phone/PromptText.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Problem = PromptText::Problem;

// In the second line "\r" alone and "\r\n" each become one line end, so "\r\r\n" yields two and
// the blank line between b and c survives. The third shows that only the end is trimmed: leading
// spaces stay.
TEST(PromptText, NormalizeJoinsLineEndsAndDropsTrailingBlanks)
{
    EXPECT_EQ(PromptText::normalize(QStringLiteral("hello\r\nworld  \n\n")), QStringLiteral("hello\nworld"));
    EXPECT_EQ(PromptText::normalize(QStringLiteral("a\rb\r\r\nc")), QStringLiteral("a\nb\n\nc"));
    EXPECT_EQ(PromptText::normalize(QStringLiteral("  indented\t\n")), QStringLiteral("  indented"));
}

TEST(PromptText, CheckRefusesWhatCannotBeTyped)
{
    struct Case {
        QString text;
        std::optional<Problem> problem;
    };
    // The limit counts UTF-8 bytes, not characters: 7,998 letters of one byte and one of two make
    // 8,000, although the string has only 7,999 characters. One more letter goes over.
    const QString exact = QString(7998, u'a') + QStringLiteral("\u00e9"); // 8,000 UTF-8 bytes
    // A "!" counts as a shell command only as the first thing after blanks, so "say !this" passes.
    // In the last two cases 199 line ends between a and b make 200 lines, which is allowed, and
    // 200 make 201, which is not.
    const Case cases[] = {
        {QStringLiteral("  \n \n"), Problem::empty},
        {QString(), Problem::empty},
        {QStringLiteral("  !rm -rf ~"), Problem::shellCommand},
        {QStringLiteral("\n!ls"), Problem::shellCommand},
        {QStringLiteral("say !this"), std::nullopt},
        {QStringLiteral("a\ufeffb"), Problem::controlCharacters},
        {QStringLiteral("a\x1b[201~b"), Problem::controlCharacters},
        {QStringLiteral("a\u0085b"), Problem::controlCharacters},
        {QStringLiteral("a\u2028b"), Problem::controlCharacters},
        {QStringLiteral("a\u202eb"), Problem::controlCharacters},
        {QStringLiteral("a\u2067b"), Problem::controlCharacters},
        // Every bidirectional mark: Claude Code keeps such a paste unsent.
        {QStringLiteral("a\u200Eb"), Problem::controlCharacters},
        {QStringLiteral("rlm\u200Fmark"), Problem::controlCharacters},
        {QStringLiteral("alm\u061Cmark"), Problem::controlCharacters},
        // Joiners and selectors that build an emoji are taken; what draws
        // nothing is not: the prompt is typed as written or not at all.
        {QStringLiteral("family \U0001F468\u200D\U0001F469"), std::nullopt},
        {QStringLiteral("love \u2764\uFE0F"), std::nullopt},
        {QStringLiteral("zw\u200Bsp"), Problem::controlCharacters},
        {QStringLiteral("npm\uFE0F test"), Problem::controlCharacters},
        {QStringLiteral("a\u034Fb\u115Fc"), Problem::controlCharacters},
        {QStringLiteral("half") + QChar(0xD800) + QStringLiteral("pair"), Problem::controlCharacters},
        {QStringLiteral("a\x7f"), Problem::controlCharacters},
        {QStringLiteral("a\x0b"), Problem::controlCharacters},
        {QStringLiteral("tab\there\nline"), std::nullopt},
        {exact, std::nullopt},
        {exact + u'a', Problem::tooLong},
        // The size is checked before the shell command.
        {u'!' + QString(8000, u'a'), Problem::tooLong},
        {QString(199, u'\n').prepend(u'a').append(u'b'), std::nullopt},
        {QString(200, u'\n').prepend(u'a').append(u'b'), Problem::tooManyLines},
    };
    for (const Case& c : cases) {
        const auto result = PromptText::check(c.text);
        // The problem is read through get_if, so a text wrongly accepted compares as std::nullopt
        // and fails with its text shown, where std::get would throw.
        if (c.problem)
            EXPECT_EQ(
                std::get_if<Problem>(&result) ? std::optional(std::get<Problem>(result)) : std::nullopt, c.problem)
                << c.text.left(40).toStdString();
        else
            EXPECT_TRUE(std::holds_alternative<QString>(result)) << c.text.left(40).toStdString();
    }
    // An accepted text comes back already normalized, so the caller has no need to normalize it
    // again.
    EXPECT_EQ(std::get<QString>(PromptText::check(QStringLiteral("hi\r\n\r\n"))), QStringLiteral("hi"));
}
