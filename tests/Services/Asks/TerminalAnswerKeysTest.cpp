/*
 * Checks which keys answer a terminal dialog, with no terminal involved. Each test builds an ask
 * and a matched dialog, hands them with a choice to TerminalAnswerKeys::steps and compares the
 * whole list of steps, or expects no list where the choice cannot be typed. A step either sends
 * text or waits until the screen passes a check, so the order of the expected steps is tested as
 * much as the keys. For question pages the ask and its answers are built apart from each other,
 * and an answer is found by its label, so both sides have to spell the labels alike.
 */
#include "Services/Asks/TerminalAnswerKeys.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Choice = RelayMessage::AnswerChoice;
using Step = TerminalAnswerKeys::Step;
using Check = TerminalDialog::Check;
using Match = TerminalDialog::Match;

namespace {

// Cursor down as a terminal sends it: escape, then "[B".
const QString down = QStringLiteral("\x1b[B");
// The Enter key sends a carriage return to a terminal, not a line feed.
const QString enter = QStringLiteral("\r");

Step keys(const QString& text)
{
    return Step::keys(text);
}

// Lets the expected lists name keys as plain literals; the bytes are read as UTF-8.
Step keys(const char* text)
{
    return Step::keys(QString::fromUtf8(text));
}

// An ask of questions: each (multiSelect, labels).
HookAsk questions(const QList<std::pair<bool, QStringList>>& pages)
{
    HookAsk hook;
    hook.ask.kind = RelayMessage::PendingAsk::Kind::question;
    QList<RelayMessage::Entry::Question> list;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        RelayMessage::Entry::Question question;
        // Numbered from 1, so no two pages of one ask share a question text.
        question.question = QStringLiteral("Question %1?").arg(i + 1);
        question.multiSelect = pages.at(i).first;
        for (const QString& label : pages.at(i).second)
            question.options.append({label, std::nullopt});
        list.append(question);
        // Repeats the question text with the same labels that went into the options, so the two
        // lists agree page by page.
        hook.originals.append({question.question, pages.at(i).second});
    }
    hook.ask.questions = list;
    return hook;
}

// The answer to one page. Without a second argument there is no own text at all, which is not the
// same as an empty one.
RelayMessage::QuestionAnswer picked(QStringList selected, std::optional<QString> other = std::nullopt)
{
    return {std::move(selected), std::move(other)};
}

} // namespace

TEST(TerminalAnswerKeysTest, PermissionAndScreenDialogs)
{
    HookAsk hook;
    const Match plain = Match::permission(std::nullopt);
    const Match withAlways = Match::permission(TerminalDialog::Always {2, QStringLiteral("npm commands")});
    // A screen dialog brings its own keys: "1" allows, "2" allows for the session and "3" denies.
    AgentDialog screen {QStringLiteral("Shell"), QStringLiteral("ls"), false, QStringLiteral("1"),
        AgentDialog::Choice {QStringLiteral("ls, for this session"), QStringLiteral("2")}, QStringLiteral("3"), {}};

    EXPECT_EQ(TerminalAnswerKeys::steps(Choice::allow(), hook, plain), QList<Step> {keys("1")});
    // Escape denies a permission dialog, while the screen dialog further down is denied with the
    // key it names.
    EXPECT_EQ(TerminalAnswerKeys::steps(Choice::deny(), hook, plain), QList<Step> {keys("\x1b")});
    // A denial with a reason gives no steps in either dialog, rather than a bare denial that would
    // lose the text.
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::deny(QStringLiteral("not now")), hook, plain));
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::deny(QStringLiteral("not now")), hook, Match::screen(screen)));
    // No always text was offered with the ask: never typed, whatever the dialog shows.
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::allowAlways(), hook, withAlways));
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::allowAlways(), hook, Match::screen(screen)));
    hook.ask.always = QStringLiteral("npm commands");
    EXPECT_EQ(TerminalAnswerKeys::steps(Choice::allowAlways(), hook, withAlways), QList<Step> {keys("2")});
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::allowAlways(), hook, plain));
    // An option is picked with a single digit, so 9 is the highest that can be typed and option 10
    // has no key.
    EXPECT_FALSE(TerminalAnswerKeys::steps(
        Choice::allowAlways(), hook, Match::permission(TerminalDialog::Always {10, QStringLiteral("x")})));

    EXPECT_EQ(TerminalAnswerKeys::steps(Choice::allow(), hook, Match::screen(screen)), QList<Step> {keys("1")});
    EXPECT_EQ(TerminalAnswerKeys::steps(Choice::allowAlways(), hook, Match::screen(screen)), QList<Step> {keys("2")});
    EXPECT_EQ(TerminalAnswerKeys::steps(Choice::deny(), hook, Match::screen(screen)), QList<Step> {keys("3")});
    // The ask still offers an always here but the dialog no longer does; both have to.
    screen.always.reset();
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::allowAlways(), hook, Match::screen(screen)));

    // A choice that does not belong to the dialog gives no steps: an unknown kind, a plan approval
    // on a permission dialog, a plain allow on a question page.
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::unknownKind(QStringLiteral("later")), hook, plain));
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::approvePlan(QStringLiteral("default")), hook, plain));
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::allow(), hook, Match::question()));
}

TEST(TerminalAnswerKeysTest, PlanDialogs)
{
    const HookAsk hook;
    // Each mode is paired with its option number, and the 3 at the end is the option that takes
    // feedback.
    const Match plan = Match::plan({{QStringLiteral("acceptEdits"), 1}, {QStringLiteral("default"), 10}}, 3);
    EXPECT_EQ(TerminalAnswerKeys::steps(Choice::approvePlan(QStringLiteral("acceptEdits")), hook, plan),
        QList<Step> {keys("1")});
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::approvePlan(QStringLiteral("default")), hook, plan)); // option 10
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::approvePlan(QStringLiteral("auto")), hook, plan)); // not offered
    // The waits keep text and screen in step: the digit must have highlighted option 3 before the
    // text is typed, and the text must be on screen before Enter sends it.
    const QList<Step> feedback {keys("3"), Step::waitFor(Check::highlighted(3)), keys("use a map instead, please"),
        Step::waitFor(Check::typed(QStringLiteral("use a map instead, please"))), keys(enter)};
    // The tab and the double line break each become one space and the last line break is dropped,
    // which gives the text in `feedback`.
    EXPECT_EQ(
        TerminalAnswerKeys::steps(Choice::keepPlanning(QStringLiteral("use a map\tinstead,\n\nplease\n")), hook, plan),
        feedback);
    // White space alone cleans to nothing, and a plan without a feedback option has no place to
    // type; neither gives steps.
    EXPECT_FALSE(TerminalAnswerKeys::steps(Choice::keepPlanning(QStringLiteral(" \n\n ")), hook, plan));
    EXPECT_FALSE(
        TerminalAnswerKeys::steps(Choice::keepPlanning(QStringLiteral("x")), hook, Match::plan({}, std::nullopt)));
}

// Free text from the phone is typed as plain text on one line: escape
// sequences and control characters never reach the terminal.
TEST(TerminalAnswerKeysTest, FreeTextIsCleanedAndCapped)
{
    // The clear-screen sequence goes as a whole, so no "[2J" is left behind; the carriage return
    // and line feed together become one space and the bell vanishes.
    EXPECT_EQ(TerminalAnswerKeys::typed(QStringLiteral("rm\x1b[2J -rf\r\n/ \x07ok")), "rm -rf / ok");
    // A title sequence reaches up to its bell, so the title goes with it, and the space then in
    // front is trimmed.
    EXPECT_EQ(TerminalAnswerKeys::typed(QStringLiteral("\x1b]0;title\x07 hi")), "hi");
    // When nothing is left the result is no value, not an empty string.
    EXPECT_FALSE(TerminalAnswerKeys::typed(QStringLiteral("\x1b\x1b\r")));
    // Long text is cut, not refused: 5000 characters go in and 1000 come out.
    EXPECT_EQ(TerminalAnswerKeys::typed(QString(5000, u'a'))->size(), 1000);
}

TEST(TerminalAnswerKeysTest, QuestionPages)
{
    const QStringList three {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
    const QStringList four {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
    const auto steps = [](const HookAsk& hook, QList<RelayMessage::QuestionAnswer> answers) {
        return TerminalAnswerKeys::steps(Choice::withAnswers(std::move(answers)), hook, Match::question());
    };

    // On a lone one-choice page the digit both picks and sends, so no Enter follows. Green is the
    // second label, hence "2".
    EXPECT_EQ(steps(questions({{false, three}}), {picked({QStringLiteral("Green")})}), QList<Step> {keys("2")});

    // With two pages the first digit also turns the page. The wait for question 1, counted from 0,
    // keeps the second digit from landing on the first page, and a last page listing both labels
    // needs Enter.
    const HookAsk two = questions({{false, three}, {false, four}});
    EXPECT_EQ(steps(two, {picked({QStringLiteral("Red")}), picked({QStringLiteral("A")})}),
        (QList<Step> {keys("1"), Step::waitFor(Check::question(1)), keys("1"),
            Step::waitFor(Check::review({QStringLiteral("Red"), QStringLiteral("A")})), keys(enter)}));

    // Digits tick in option order, so C and A are typed as 1 and 3. Five downs then lead from row
    // 1 past the four options and the free answer in row 5 to row 6, where Enter moves on.
    EXPECT_EQ(steps(questions({{true, four}}), {picked({QStringLiteral("C"), QStringLiteral("A")})}),
        (QList<Step> {keys("1"), keys("3"), keys(down), keys(down), keys(down), keys(down), keys(down), keys(enter),
            Step::waitFor(Check::review({QStringLiteral("A, C")})), keys(enter)}));

    // Four downs stop at the free answer in row 5, where the text goes in; one more down leaves it
    // for the row that Enter takes.
    EXPECT_EQ(steps(questions({{true, four}}), {picked({QStringLiteral("B")}, QStringLiteral("and E"))}),
        (QList<Step> {keys("2"), keys(down), keys(down), keys(down), keys(down), Step::waitFor(Check::highlighted(5)),
            keys("and E"), Step::waitFor(Check::typed(QStringLiteral("and E"))), keys(down), keys(enter),
            Step::waitFor(Check::review({QStringLiteral("B, and E")})), keys(enter)}));

    // Three labels make the free answer option 4, and its digit highlights it without sending
    // anything yet.
    EXPECT_EQ(steps(questions({{false, three}}), {picked({}, QStringLiteral("Purple"))}),
        (QList<Step> {keys("4"), Step::waitFor(Check::highlighted(4)), keys("Purple"),
            Step::waitFor(Check::typed(QStringLiteral("Purple"))), keys(enter)}));

    // Refusals: both a choice and own text on a one-choice page; own text on
    // nine options (the free answer would be option 10); labels that differ
    // by case or by composition; too few answers.
    EXPECT_FALSE(steps(questions({{false, three}}), {picked({QStringLiteral("Red")}, QStringLiteral("x"))}));
    QStringList nine;
    for (int i = 1; i <= 9; ++i)
        nine.append(QStringLiteral("o%1").arg(i));
    EXPECT_FALSE(steps(questions({{false, nine}}), {picked({}, QStringLiteral("x"))}));
    // The ninth label still has a digit of its own, so nine options bar only the own text.
    EXPECT_EQ(steps(questions({{false, nine}}), {picked({QStringLiteral("o9")})}), QList<Step> {keys("9")});
    EXPECT_FALSE(steps(questions({{false, three}}), {picked({QStringLiteral("red")})}));
    // One side is a single code point, the other an e with a combining accent: they look alike but
    // are not taken as equal.
    EXPECT_FALSE(steps(questions({{false, {QStringLiteral("Caf\u00E9")}}}), {picked({QStringLiteral("Cafe\u0301")})}));
    EXPECT_FALSE(steps(two, {picked({QStringLiteral("Red")})}));
    EXPECT_FALSE(steps(questions({{false, three}}), {picked({QStringLiteral("Red"), QStringLiteral("Blue")})}));
}
