/*
 * Checks how TerminalDialog reads a captured terminal screen: splitting it into lines, finding
 * numbered options, rejoining wrapped text and deciding which dialog is shown. The fixture test
 * turns the JSON beside each screen into a pending call and an expected match, then compares that
 * with what the matcher finds. The other tests mostly use small handwritten screens, each aimed at
 * one rule and its near misses. No terminal is involved, so the results depend on the text alone.
 */
#include "Services/Asks/TerminalDialog.h"

#include "Support/ScreenFixtures.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Match = TerminalDialog::Match;

namespace {

// A fixed time keeps the asks independent of the clock.
const QDateTime since = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Builds the pending call as a hook request would deliver it. The result can be empty, so callers
// assert it before use.
std::optional<HookAsk> askFor(const QString& tool, const JSONValue& input)
{
    HookRequest request;
    request.sessionId = QStringLiteral("s1");
    request.toolName = tool;
    request.toolInput = input;
    return HookAsk::make(request, QStringLiteral("ask"), since);
}

// The match a fixture's JSON expects: {"kind": ..., "always"/"modes"/"feedback"}.
std::optional<Match> expectedMatch(const JSONValue& want)
{
    // A null expectation means that the screen must match no dialog.
    if (want.isNull())
        return std::nullopt;
    const QString kind = want.stringMember(u"kind").value_or(QString());
    if (kind == u"question")
        return Match::question();
    if (kind == u"permission") {
        // A missing "always" and a null one mean the same: a permission dialog without that row.
        const auto always = want[u"always"];
        if (!always || always->isNull())
            return Match::permission(std::nullopt);
        return Match::permission(TerminalDialog::Always {
            int((*always)[u"row"]->intValue().value_or(0)), always->stringMember(u"text").value_or(QString())});
    }
    // Every kind other than the two above is read as a plan, even a missing one.
    std::map<QString, int> modes;
    if (const auto listed = want[u"modes"]) {
        for (const auto& [mode, number] : *listed->objectValue())
            modes[mode] = int(number.intValue().value_or(0));
    }
    // Feedback counts only when it is an integer; otherwise the plan is expected to have none.
    const auto feedback = want[u"feedback"];
    return Match::plan(
        modes, feedback && feedback->intValue() ? std::optional(int(*feedback->intValue())) : std::nullopt);
}

// Used in failure messages. The kind appears as its enum number, followed by just the parts that
// are set, for example " always 2 'text'".
QString describe(const std::optional<Match>& match)
{
    if (!match)
        return QStringLiteral("none");
    QString out = QString::number(int(match->kind));
    if (match->always)
        out += QStringLiteral(" always %1 '%2'").arg(match->always->row).arg(match->always->text);
    for (const auto& [mode, number] : match->modes)
        out += QStringLiteral(" %1=%2").arg(mode).arg(number);
    if (match->feedback)
        out += QStringLiteral(" feedback=%1").arg(*match->feedback);
    return out;
}

} // namespace

// Claude Code's dialogs, drawn and captured from the real program, are
// matched against the pending call beside each screen.
TEST(TerminalDialogTest, ClaudeCodeFixturesMatchTheirPendingCall)
{
    const auto fixtures = test::screenFixtures(QStringLiteral("claude"));
    // Without a minimum, a fixture folder that isn't found could let the loop run zero times and
    // the test pass.
    ASSERT_GE(fixtures.size(), 30);
    for (const test::ScreenFixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name.toStdString());
        const auto hook = askFor(fixture.expected.stringMember(u"tool_name").value_or(QString()),
            fixture.expected[u"tool_input"].value_or(JSONValue()));
        // A call that can't be built ends the whole test, while a wrong match below is recorded
        // and the loop goes on to the next fixture.
        ASSERT_TRUE(hook);
        const QStringList lines = TerminalDialog::lines(fixture.screen);
        const auto match = TerminalDialog::match(*hook, lines, fixture.expected.stringMember(u"cwd"));
        const auto want = expectedMatch(fixture.expected[u"match"].value_or(JSONValue()));
        EXPECT_EQ(match, want) << describe(match).toStdString() << " wanted " << describe(want).toStdString();
        // An unchanged screen matches the same way again.
        EXPECT_EQ(
            TerminalDialog::match(*hook, TerminalDialog::lines(fixture.screen), fixture.expected.stringMember(u"cwd")),
            match);
    }
}

TEST(TerminalDialogTest, ScreenLinesDropTrailingBlanksAndBottomRules)
{
    // In the first case "  a  " loses its trailing blanks but keeps its indent, the tab before "b"
    // stays, and the rule goes together with the blank lines below it. A blank line between two
    // texts is kept, as the second case shows.
    const QString rule(12, QChar(0x2500));
    EXPECT_EQ(TerminalDialog::lines(QStringLiteral("  a  \n\tb\n") + rule + QStringLiteral("\n   \n\n")),
        (QStringList {QStringLiteral("  a"), QStringLiteral("\tb")}));
    EXPECT_EQ(TerminalDialog::lines(QStringLiteral("a\n\nb")),
        (QStringList {QStringLiteral("a"), QString(), QStringLiteral("b")}));
    EXPECT_TRUE(TerminalDialog::lines(QStringLiteral("\n \n")).isEmpty());
}

TEST(TerminalDialogTest, OptionRows)
{
    using Row = TerminalDialog::Row;
    const auto row = [](const char* line) { return TerminalDialog::row(QString::fromUtf8(line)); };
    // The last list holds the drawn width of each line. Here it is 3 blanks, the pointer, a blank,
    // "1.", a blank and "Yes", which makes 11. In the next case the width of 14 includes the three
    // trailing blanks that the text itself drops.
    EXPECT_EQ(row("   \u276F 1. Yes"), (Row {1, QStringLiteral("Yes"), true, {}, {11}}));
    EXPECT_EQ(row("  12. Later   "), (Row {12, QStringLiteral("Later"), false, {}, {14}}));
    // An option needs one or two digits, a dot and a blank, with nothing but blanks or the pointer
    // before the number. Each of these four lines breaks one part of that.
    EXPECT_FALSE(row("123. No"));
    EXPECT_FALSE(row("1.No"));
    EXPECT_FALSE(row("1) No"));
    EXPECT_FALSE(row("text 1. No"));

    const QList<Row> rows = TerminalDialog::rows({QStringLiteral(" intro"), QStringLiteral(" \u276F 1. Yes"),
        QStringLiteral("      more text"), QString(), QStringLiteral("   2. No")});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).more, QStringList {QStringLiteral("more text")});
    EXPECT_EQ(rows.at(0).widths, (QList<int> {9, 15}));
}

TEST(TerminalDialogTest, UnwrappingTrustsWidthsOnlyWithoutWideCharacters)
{
    // The first line is 20 wide. On a 20-column screen it reached the edge, so the word was cut
    // and "abc" joins "def" directly. On a 30-column screen it stopped short, so the break stood
    // for a space.
    TerminalDialog::Row row {2, QStringLiteral("Yes, and abc"), false, {QStringLiteral("def")}, {20, 9}};
    EXPECT_EQ(TerminalDialog::unwrapped(row, 20), "Yes, and abcdef");
    EXPECT_EQ(TerminalDialog::unwrapped(row, 30), "Yes, and abc def");
    // These characters can take a different number of columns than their length in the string, so
    // the widths can't tell where the line ended and no text is returned.
    for (const char* wide : {"\u4F60\u597D", "\U0001F680", "\u2705", "\u2764\uFE0F"}) {
        TerminalDialog::Row drawn = row;
        drawn.text += QString::fromUtf8(wide);
        EXPECT_FALSE(TerminalDialog::unwrapped(drawn, 20)) << wide;
    }
    // The row has two lines but now one width, which leaves the join undecided.
    row.widths = {20};
    EXPECT_FALSE(TerminalDialog::unwrapped(row, 20));
}

TEST(TerminalDialogTest, DrawnTextAcrossLines)
{
    // Blanks, empty lines and box borders are ignored when the text is searched, so it is given
    // without spaces.
    const QStringList lines {
        QStringLiteral(" \u2502 npm run"), QString(), QStringLiteral("   build --prod \u2502"), QStringLiteral("x")};
    EXPECT_TRUE(TerminalDialog::drawnWhole(QStringLiteral("npmrunbuild--prod"), lines, false));
    // The text stops in the middle of a drawn line, before "--prod". That passes only when the
    // last argument is true. Even then, text that runs on past the last line is refused.
    EXPECT_FALSE(TerminalDialog::drawnWhole(QStringLiteral("npmrunbuild"), lines, false));
    EXPECT_TRUE(TerminalDialog::drawnWhole(QStringLiteral("npmrunbuild"), lines, true));
    EXPECT_FALSE(TerminalDialog::drawnWhole(QStringLiteral("npmrunbuild--prodx--more"), lines, true));
}

TEST(TerminalDialogTest, PlanFileNamedUnderThePlanDialog)
{
    const auto fixtures = test::screenFixtures(QStringLiteral("claude"));
    const auto plan
        = std::find_if(fixtures.begin(), fixtures.end(), [](const auto& f) { return f.name == u"claude/plan"; });
    ASSERT_NE(plan, fixtures.end());
    EXPECT_EQ(TerminalDialog::planFile(plan->screen), "~/.claude/plans/fix-parser.md");
    // The path alone isn't enough; it has to stand under a plan dialog.
    EXPECT_FALSE(TerminalDialog::planFile(QStringLiteral("~/.claude/plans/x.md")));
}

TEST(TerminalDialogTest, TypedTextIsFoundByItsFirstFortyCharacters)
{
    // The first forty characters end at "footer sm", and the screen shows the text up to "smal",
    // so the cut tail doesn't matter. The wrap after "and" must not matter either.
    const QString typed = QStringLiteral("make the header sticky and the footer smaller ") + QString(460, u'z');
    const QStringList lines {QStringLiteral("   2. Blue"), QStringLiteral(" \u276F 3. make the header sticky and"),
        QStringLiteral("    the footer smal"), QString(12, QChar(0x2500)), QStringLiteral(" Enter to select")};
    EXPECT_TRUE(TerminalDialog::showsTyped(typed, lines));
    EXPECT_FALSE(TerminalDialog::showsTyped(QStringLiteral("something else"), lines));
    // Text of blanks alone is never reported as found, since it would fit any screen.
    EXPECT_FALSE(TerminalDialog::showsTyped(QStringLiteral(" \n "), lines));
}

TEST(TerminalDialogTest, ReviewPageListsEveryAnswer)
{
    HookAsk hook;
    hook.originals = {{QStringLiteral("Which color?"), {QStringLiteral("Red"), QStringLiteral("Blue")}},
        {QStringLiteral("Which size?"), {QStringLiteral("Small"), QStringLiteral("Large")}}};
    // The first answer wraps onto a second line, which has to be joined with a space before it is
    // compared.
    const QStringList lines {QStringLiteral(" Review your answers"), QStringLiteral("  \u25CF Which color?"),
        QStringLiteral("    \u2192 Red, a very long answer that"), QStringLiteral("      wraps"),
        QStringLiteral("  \u25CF Which size?"), QStringLiteral("    \u2192 Large"),
        QStringLiteral(" Ready to submit your answers?"), QStringLiteral(" \u276F 1. Submit answers"),
        QStringLiteral("   2. Cancel")};
    EXPECT_TRUE(TerminalDialog::showsReview(
        {QStringLiteral("Red, a very long answer that wraps"), QStringLiteral("Large")}, hook, lines));
    // "Red" is just the beginning of the answer on the page, and a partial answer doesn't count.
    EXPECT_FALSE(TerminalDialog::showsReview({QStringLiteral("Red"), QStringLiteral("Large")}, hook, lines));
    // With one question removed, the page lists more answers than the ask has, so it can't be the
    // review of this ask.
    hook.originals.removeLast();
    EXPECT_FALSE(TerminalDialog::showsReview({QStringLiteral("Red, a very long answer that wraps")}, hook, lines));
}

TEST(TerminalDialogTest, LaterQuestionOfAnAnsweredTabBarIsFresh)
{
    const JSONValue input = *JSONValue::parse(R"({"questions":[
        {"question":"Which color?","header":"Color","multiSelect":false,"options":[{"label":"Red","description":"r"},{"label":"Blue","description":"b"}]},
        {"question":"Which size?","header":"Size","multiSelect":false,"options":[{"label":"Small","description":"s"},{"label":"Large","description":"l"}]}]})");
    const auto hook = askFor(QStringLiteral("AskUserQuestion"), input);
    ASSERT_TRUE(hook);
    const QString rule(40, QChar(0x2500));
    // The crossed box marks Color as answered and the empty box marks Size as open, which fits the
    // second question being on screen.
    const QStringList second {rule, QStringLiteral(" \u2190 \u2612 Color  \u2610 Size  \u2714 Submit \u2192"),
        QString(), QStringLiteral(" Which size?"), QStringLiteral(" \u276F 1. Small"), QStringLiteral("   2. Large"),
        QStringLiteral("   3. Type something."), rule, QStringLiteral(" Enter to select")};
    EXPECT_TRUE(TerminalDialog::showsQuestion(1, *hook, second));
    // Puts the first question under the same tab bar, so the bar is all that separates the two
    // checks below.
    QStringList first = second;
    first[3] = QStringLiteral(" Which color?");
    first[4] = QStringLiteral(" \u276F 1. Red");
    first[5] = QStringLiteral("   2. Blue");
    EXPECT_FALSE(TerminalDialog::showsQuestion(0, *hook, first)); // the tab bar says a question was answered
    first[1] = QStringLiteral(" \u2190 \u2610 Color  \u2610 Size  \u2714 Submit \u2192");
    EXPECT_TRUE(TerminalDialog::showsQuestion(0, *hook, first));
}
