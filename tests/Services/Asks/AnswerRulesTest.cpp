/*
 * Checks the gate between an answer and the pending ask it is meant for: AnswerRules::validate
 * gives nothing when the answer fits and one Error when it does not. A table first sets the
 * choices against permission, plan and question asks. Two tests then fix which free text is
 * acceptable, by length and by code point, and the last one pairs several answers with several
 * questions. The builders fill in only the fields that these rules look at, so each case names
 * just what makes it pass or fail.
 */
#include "Services/Asks/AnswerRules.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Choice = RelayMessage::AnswerChoice;
using Ask = RelayMessage::PendingAsk;
using Error = AnswerRules::Error;

namespace {

// With no arguments both fields stay unset. Passing {} first keeps always unset while truncated is
// given.
Ask permission(std::optional<QString> always = std::nullopt, std::optional<bool> truncated = std::nullopt)
{
    Ask ask;
    ask.askId = QStringLiteral("a");
    ask.kind = Ask::Kind::permission;
    ask.tool = QStringLiteral("Bash");
    ask.always = std::move(always);
    ask.truncated = truncated;
    return ask;
}

Ask plan(std::optional<bool> truncated = std::nullopt)
{
    Ask ask;
    ask.kind = Ask::Kind::plan;
    ask.plan = QStringLiteral("Do it");
    ask.truncated = truncated;
    return ask;
}

// The third label is spelled with the composed é, which the case with a decomposed accent relies
// on.
Ask question(bool multiSelect)
{
    Ask ask;
    ask.kind = Ask::Kind::question;
    RelayMessage::Entry::Question q;
    q.question = QStringLiteral("Which?");
    q.multiSelect = multiSelect;
    q.options = {{QStringLiteral("Yes"), std::nullopt}, {QStringLiteral("No"), std::nullopt},
        {QStringLiteral("Caf\u00e9"), std::nullopt}};
    ask.questions = QList<RelayMessage::Entry::Question> {q};
    return ask;
}

// One answer for one question: the chosen labels and, if given, the free text. Cases with two
// answers build their choice directly.
Choice answers(QStringList selected, std::optional<QString> other = std::nullopt)
{
    return Choice::withAnswers({RelayMessage::QuestionAnswer {std::move(selected), std::move(other)}});
}

} // namespace

TEST(AnswerRulesTest, EachChoiceFitsOnlyItsKindOfAsk)
{
    struct Case {
        const char* name;
        Choice choice;
        Ask ask;
        std::optional<Error> expected;
    };
    // Truncation blocks allow, allow always and approve plan, but deny and keep planning stay
    // possible because they let nothing run. It is reported before a missing always. An empty
    // always counts as none, and bypassPermissions is not a mode a plan can be approved in. Labels
    // are compared code point by code point, so "Cafe" with a combining accent is not the offered
    // "Café". A label together with free text needs a question that takes several answers.
    const Case cases[] = {
        {"deny without a message", Choice::deny(), permission(), std::nullopt},
        {"deny on a truncated ask", Choice::deny(), permission({}, true), std::nullopt},
        {"deny on a plan", Choice::deny(), plan(), Error::wrongKind},
        {"allow", Choice::allow(), permission(), std::nullopt},
        {"allow on a question", Choice::allow(), question(false), Error::wrongKind},
        {"allow on a plan", Choice::allow(), plan(), Error::wrongKind},
        {"allow on a truncated ask", Choice::allow(), permission({}, true), Error::truncated},
        {"allow with truncated false", Choice::allow(), permission({}, false), std::nullopt},
        {"allow always", Choice::allowAlways(), permission(QStringLiteral("npm test")), std::nullopt},
        {"allow always without always", Choice::allowAlways(), permission(), Error::noAlways},
        {"allow always with an empty always", Choice::allowAlways(), permission(QString()), Error::noAlways},
        {"allow always truncated first", Choice::allowAlways(), permission({}, true), Error::truncated},
        {"approve plan", Choice::approvePlan(QStringLiteral("auto")), plan(), std::nullopt},
        {"approve plan in bypass", Choice::approvePlan(QStringLiteral("bypassPermissions")), plan(),
            Error::unknownMode},
        {"approve a truncated plan", Choice::approvePlan(QStringLiteral("default")), plan(true), Error::truncated},
        {"keep planning on a truncated plan", Choice::keepPlanning(QStringLiteral("Shorter")), plan(true),
            std::nullopt},
        {"keep planning without words", Choice::keepPlanning(QStringLiteral(" \n")), plan(), Error::badText},
        {"keep planning on a permission", Choice::keepPlanning(QStringLiteral("x")), permission(), Error::wrongKind},
        {"unknown", Choice::unknownKind(QStringLiteral("later")), permission(), Error::wrongKind},
        {"answers on a permission", answers({QStringLiteral("Yes")}), permission(), Error::wrongKind},
        {"answers to an ask without questions", answers({QStringLiteral("Yes")}),
            [] {
                // A question ask whose list is absant altogether, so one answer already is one too
                // many.
                Ask ask = question(false);
                ask.questions.reset();
                return ask;
            }(),
            Error::countMismatch},
        {"two answers for one question",
            Choice::withAnswers({{{QStringLiteral("Yes")}, std::nullopt}, {{QStringLiteral("No")}, std::nullopt}}),
            question(false), Error::countMismatch},
        {"one label", answers({QStringLiteral("No")}), question(false), std::nullopt},
        {"a label not offered", answers({QStringLiteral("Maybe")}), question(true), Error::unknownOption},
        {"a decomposed accent", answers({QStringLiteral("Cafe\u0301")}), question(true), Error::unknownOption},
        {"a label twice", answers({QStringLiteral("Yes"), QStringLiteral("Yes")}), question(true),
            Error::duplicateOption},
        {"nothing chosen", answers({}), question(true), Error::noAnswer},
        {"label and text, single choice", answers({QStringLiteral("Yes")}, QStringLiteral("and more")), question(false),
            Error::notMultiSelect},
        {"label and text, multiple choice", answers({QStringLiteral("Yes")}, QStringLiteral("and more")),
            question(true), std::nullopt},
        {"text with a tab", answers({}, QStringLiteral("a\tb")), question(false), Error::badText},
    };
    for (const Case& item : cases)
        EXPECT_EQ(AnswerRules::validate(item.choice, item.ask), item.expected) << item.name;
}

TEST(AnswerRulesTest, AnswerTextLimits)
{
    struct Case {
        const char* name;
        QString text;
        bool accepted;
    };
    // The limit of 1,000 counts scalars, not UTF-16 units: 1,000 emoji take 2,000 units and still
    // pass, while 1,001 letters do not. Text of white space alone is refused, the ideographic
    // space U+3000 included. The line feed is the one control character accepted here; characters
    // that change the reading direction are refused, but a zero width space is not.
    const Case cases[] = {
        {"plain", QStringLiteral("Use the other port"), true},
        {"line feeds", QStringLiteral("one\ntwo\n"), true},
        {"1,000 scalars", QString(1000, u'x'), true},
        {"1,001 scalars", QString(1001, u'x'), false},
        {"1,000 scalars outside the basic plane", QString::fromUcs4(std::u32string(1000, U'\U0001F600').data(), 1000),
            true},
        {"empty", QString(), false},
        {"blank", QStringLiteral(" \n\u3000"), false},
        {"tab", QStringLiteral("a\tb"), false},
        {"carriage return", QStringLiteral("a\rb"), false},
        {"C1 control", QStringLiteral("a\u0085b"), false},
        {"zero width space", QStringLiteral("a\u200Bb"), true},
        {"left-to-right isolate", QStringLiteral("a\u2066b"), false},
        {"right-to-left override", QStringLiteral("a\u202Eb"), false},
        {"line separator", QStringLiteral("a\u2028b"), false},
        {"byte order mark", QStringLiteral("a\uFEFFb"), false},
    };
    // Each text is tried directly and again as a deny message. validate gives nothing on success,
    // so the negation turns that into "accepted". The empty text is refused here although a deny
    // with no message at all is fine: an absent message and an empty one are different.
    for (const Case& item : cases) {
        EXPECT_EQ(AnswerRules::isAnswerText(item.text), item.accepted) << item.name;
        EXPECT_EQ(!AnswerRules::validate(Choice::deny(item.text), permission()), item.accepted) << item.name;
    }
}

TEST(AnswerRulesTest, EveryExcludedCodePointAndItsNeighbours)
{
    // The edges of each excluded range, and the characters just outside.
    const char32_t refused[] = {0x0000, 0x0009, 0x000B, 0x001F, 0x007F, 0x009F, 0x061C, 0x200E, 0x200F, 0x2028, 0x202A,
        0x202E, 0x2066, 0x2069, 0xFEFF};
    // The line feed 0x000A is allowed although 0x0009 and 0x000B on either side of it are refused,
    // so the control range has a hole that has to survive changes.
    const char32_t allowed[]
        = {0x000A, 0x0020, 0x007E, 0x00A0, 0x061B, 0x061D, 0x200D, 0x2027, 0x202F, 0x2065, 0x206A, 0xFEFE, 0xFF00};
    // The letters around the character keep the text from being blank, so a space or line feed is
    // judged on its own. The length of 3 is passed because U+0000 would otherwise end the string
    // early.
    const auto text = [](char32_t c) {
        const char32_t units[] = {U'a', c, U'b'};
        return QString::fromUcs4(units, 3);
    };
    for (char32_t c : refused)
        EXPECT_FALSE(AnswerRules::isAnswerText(text(c))) << std::hex << quint32(c);
    for (char32_t c : allowed)
        EXPECT_TRUE(AnswerRules::isAnswerText(text(c))) << std::hex << quint32(c);
}

TEST(AnswerRulesTest, AnswersArePairedWithQuestionsByPosition)
{
    // The two questions share no label, so an answer given in the wrong position cannot match by
    // accident.
    Ask ask = question(false);
    RelayMessage::Entry::Question second;
    second.question = QStringLiteral("Where?");
    second.options = {{QStringLiteral("Here"), std::nullopt}, {QStringLiteral("There"), std::nullopt}};
    // The list is optional; question() has set it, which makes the access valid.
    ask.questions->append(second);
    const auto pair = [](QString first, QString second) {
        return Choice::withAnswers({{{std::move(first)}, std::nullopt}, {{std::move(second)}, std::nullopt}});
    };
    EXPECT_EQ(AnswerRules::validate(pair(QStringLiteral("Yes"), QStringLiteral("Here")), ask), std::nullopt);
    // Both labels are on offer, but each for the other question. Validation does not search all
    // questions for a label.
    EXPECT_EQ(AnswerRules::validate(pair(QStringLiteral("Here"), QStringLiteral("Yes")), ask), Error::unknownOption);
    // Leaving the second question out is refused as a whole; there is no partial answer.
    EXPECT_EQ(AnswerRules::validate(answers({QStringLiteral("Yes")}), ask), Error::countMismatch);
    // A truncated question ask still takes answers.
    ask.truncated = true;
    // Truncation stops approvals, as the first table shows, but not the choice of a label.
    EXPECT_EQ(AnswerRules::validate(pair(QStringLiteral("No"), QStringLiteral("There")), ask), std::nullopt);
}
