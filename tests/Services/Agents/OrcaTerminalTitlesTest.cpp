/*
 * Turns the terminal list that Orca prints as JSON into a hash from terminal handle to readable
 * title. parse() passes each title through clean(), which strips leading decoration and gives
 * nothing when no useful title remains.
 */
#include "Services/Agents/OrcaTerminalTitles.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(OrcaTerminalTitles, Clean)
{
    struct Case {
        const char* raw;
        std::optional<QString> expected;
    };
    // Leading characters go until a letter or digit, including a letter outside the 16-bit range.
    // Trailing spaces and tabs go, but a newline stays. The ".." test looks at the raw text:
    // "..partial" is refused, while a symbol before "..x" leaves "x".
    const Case cases[] = {
        {"\u2733 Fix login", QStringLiteral("Fix login")},
        {"\u280b\u2819 \t Fix login \t", QStringLiteral("Fix login")},
        {"Fix login\n", QStringLiteral("Fix login\n")},
        {"\U0001D400bc", QStringLiteral("\U0001D400bc")},
        {"\u2733 \u2022 ", std::nullopt},
        {"", std::nullopt},
        {"\u2733 Claude Code", std::nullopt},
        {"Claude Code (2)", QStringLiteral("Claude Code (2)")},
        {"..partial", std::nullopt},
        {"\u2733 ..x", QStringLiteral("x")},
        {"42 tests", QStringLiteral("42 tests")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrcaTerminalTitles::clean(QString::fromUtf8(c.raw)), c.expected) << c.raw;
}

TEST(OrcaTerminalTitles, Parse)
{
    const QHash<QString, QString> titles = OrcaTerminalTitles::parse(R"({"result": {"terminals": [
        {"handle": "term_a", "title": "\u2733 Fix login", "cwd": "/x"},
        {"handle": "term_b", "title": "\u2733 Claude Code"},
        {"handle": "term_c"},
        {"handle": 5, "title": "Numbered"},
        {"handle": "term_d", "title": "First"},
        {"handle": "term_d", "title": "Second"}]}})");
    // For a repeated handle the last title wins.
    EXPECT_EQ(titles,
        (QHash<QString, QString> {{QStringLiteral("term_a"), QStringLiteral("Fix login")},
            {QStringLiteral("term_d"), QStringLiteral("Second")}}));

    // One element that is not an object discards the whole list, unlike an entry that merely lacks
    // a usable handle or title.
    for (const char* bad : {R"({"terminals": []})", R"({"result": {"terminals": {}}})", R"({"result": []})",
             R"({"result": {"terminals": [{"handle": "a", "title": "b"}, 3]}})", "not json"})
        EXPECT_TRUE(OrcaTerminalTitles::parse(bad).isEmpty()) << bad;
}
