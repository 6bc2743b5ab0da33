/*
 * Follows a permission hook request from its JSON to the ask shown on the phone and back to the
 * JSON that answers the hook. HookAsk::make turns a HookRequest into a permission, plan or
 * question ask, cleans and cuts the texts, and gives nothing when they cannot be shown faithfully.
 * HookAsk::decision then turns a choice into the reply, using the request's original values where
 * the shown ones were cleaned or extended. The remaining tests cover the text of the always choice
 * and the stepwise shortening of an ask. Many cases pair a refused input with an accepted one that
 * differs in a single point.
 */
#include "Services/Asks/HookAsk.h"

#include "Support/JSONValuePrint.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Choice = RelayMessage::AnswerChoice;
using Kind = RelayMessage::PendingAsk::Kind;

namespace {

// The 750 milliseconds are there to be dropped: the ask is expected to carry whole seconds.
const QDateTime since = QDateTime::fromMSecsSinceEpoch(1'700'000'000'750, Qt::UTC);

// Both JSON texts have to be valid, since the parsed value is dereferenced at once. Empty
// suggestions leave the field unset, which is not the same as an empty list.
HookRequest request(const QByteArray& toolInput, const QString& tool = QStringLiteral("Bash"),
    const QByteArray& suggestions = {}, std::optional<QString> mode = std::nullopt)
{
    HookRequest made;
    made.sessionId = QStringLiteral("s1");
    made.toolName = tool;
    made.toolInput = *JSONValue::parse(toolInput);
    if (!suggestions.isEmpty())
        made.suggestions = *JSONValue::parse(suggestions);
    made.permissionMode = std::move(mode);
    made.fromClaudeCode = true;
    return made;
}

// A failed expectation does not end the test, so an empty HookAsk is returned in place of reading
// a missing value.
HookAsk make(const HookRequest& from)
{
    const auto made = HookAsk::make(from, QStringLiteral("id1"), since);
    EXPECT_TRUE(made);
    return made.value_or(HookAsk {});
}

// "none" stands for no decision. It is not valid JSON, so it cannot be mistaken for a real reply.
QByteArray decision(const HookAsk& ask, const Choice& choice)
{
    return ask.decision(choice).value_or("none");
}

// One suggestion with two rules. The line break in the second is an escape inside the JSON, and
// the shown text has to turn it into a space.
const QByteArray twoRules
    = R"([{"type":"addRules","behavior":"allow","destination":"localSettings","rules":[{"toolName":"Bash","ruleContent":"npm test"},{"toolName":"Bash","ruleContent":"npm run\nlint"}]}])";

// The first label carries a terminal escape sequence, so its shown and sent forms differ. Only the
// first question takes several answers, and only its first option has a description.
const QByteArray questionInput = R"({"questions":[
    {"question":"Which colour?","header":"Colour","multiSelect":true,"options":[{"label":"Red\u001b[0m","description":"warm"},{"label":"Blue"}]},
    {"question":"Ship it?","options":[{"label":"Yes"},{"label":"No"}]}]})";

} // namespace

TEST(HookAskTest, PermissionAskShowsToolSummaryAndAlways)
{
    const HookAsk ask = make(request(R"({"command":"ls\n-la\n/tmp","description":"list"})", "Bash", twoRules));
    EXPECT_EQ(ask.ask.askId, "id1");
    EXPECT_EQ(ask.ask.kind, Kind::permission);
    EXPECT_EQ(ask.ask.since, 1'700'000'000.0);
    EXPECT_EQ(ask.ask.tool, "Bash");
    EXPECT_EQ(ask.ask.summary, "ls\n-la\n/tmp"); // line breaks kept
    // The rules' contents are joined with a comma, and here a line break becomes a space, unlike
    // in the summary.
    EXPECT_EQ(ask.ask.always, "npm test, npm run lint");
    // This checks that the flag is absent. An optional holding false would count as true here and
    // fail.
    EXPECT_FALSE(ask.ask.truncated);

    // The tool name's lines are joined; an mcp tool shows its whole input.
    EXPECT_EQ(make(request(R"({})", "My\nTool")).ask.tool, "My Tool");
    // An empty input object leaves nothing to summarise, so the summary is absent and not an empty
    // text.
    EXPECT_EQ(make(request(R"({})", "My\nTool")).ask.summary, std::nullopt);
    EXPECT_EQ(make(request(R"({"n":1})", "mcp__db__query")).ask.summary, R"({"n":1})");
    // A blank file_path is passed over and the url is used instead.
    EXPECT_EQ(make(request(R"({"file_path":"  ","url":"https://x/y"})", "WebFetch")).ask.summary, "https://x/y");
    // Once the escape sequence and the spaces are gone no name is left, and without a tool name
    // there is no ask.
    EXPECT_FALSE(HookAsk::make(request(R"({})", " \u001b[1m "), QStringLiteral("x"), since));
}

TEST(HookAskTest, LongToolNamesAreCutAndLoseAlways)
{
    // 81 characters are one over the limit of 80. The cut keeps 79 and the ellipsis takes the last
    // place.
    const QString tool = QString(80, u'T') + u'X';
    const HookAsk ask = make(request(R"({"command":"ls"})", tool, twoRules));
    EXPECT_EQ(ask.ask.tool, QString(79, u'T') + QStringLiteral("…"));
    EXPECT_EQ(ask.ask.truncated, true);
    // Nobody should grant a lasting permission for a tool whose name is not fully shown, so the
    // always text goes and the choice yields no decision even if it is sent.
    EXPECT_EQ(ask.ask.always, std::nullopt);
    EXPECT_EQ(ask.decision(Choice::allowAlways()), std::nullopt);

    // A cut never splits a character made of several scalars.
    const QString emoji = QStringLiteral("\U0001F468\u200D\U0001F469");
    // The emoji is three scalars: man, joiner, woman. With a limit of 5 the ellipsis leaves room
    // for four, which would end inside the emoji, so the whole of it is dropped. With a limit of 6
    // the three letters and the emoji fit exactly and nothing is cut.
    EXPECT_EQ(HookAsk::clamp(QString(3, u'a') + emoji, 5), QStringLiteral("aaa…"));
    EXPECT_EQ(HookAsk::clamp(QString(3, u'a') + emoji, 6), QString(3, u'a') + emoji);
}

TEST(HookAskTest, AlwaysTextNeedsEverySuggestionUnderstood)
{
    struct Case {
        const char* name;
        QByteArray suggestions;
        std::optional<QString> text;
    };
    // A rule is shown by its content, or by its tool name when it has none. One suggestion that
    // cannot be put into words voids the whole text: the rule "x" is fine alone but is lost beside
    // the plan mode. Of the modes tried only acceptEdits has a wording, and rules that deny are
    // not described as something to allow.
    const Case cases[] = {
        {"rules", twoRules, QStringLiteral("npm test, npm run lint")},
        {"tool name without content", R"([{"type":"addRules","behavior":"allow","rules":[{"toolName":"Read"}]}])",
            QStringLiteral("Read")},
        {"directories", R"([{"type":"addDirectories","directories":["/a","/b"]}])", QStringLiteral("/a, /b")},
        {"accept edits", R"([{"type":"setMode","mode":"acceptEdits"}])", QStringLiteral("every edit in this session")},
        {"a wider mode", R"([{"type":"setMode","mode":"bypassPermissions"}])", std::nullopt},
        {"rules and plan mode",
            R"([{"type":"addRules","behavior":"allow","rules":[{"ruleContent":"x"}]},{"type":"setMode","mode":"plan"}])",
            std::nullopt},
        {"deny rules", R"([{"type":"addRules","behavior":"deny","rules":[{"ruleContent":"x"}]}])", std::nullopt},
        {"empty list", R"([])", std::nullopt},
        {"blank rule", R"([{"type":"addRules","behavior":"allow","rules":[{"ruleContent":" "}]}])", std::nullopt},
        {"unknown type", R"([{"type":"removeRules"}])", std::nullopt},
    };
    for (const Case& item : cases)
        EXPECT_EQ(HookAsk::always(JSONValue::parse(item.suggestions)), item.text) << item.name;

    // A text over 160 scalars is left out, not cut.
    const QByteArray longRule
        = R"([{"type":"addRules","behavior":"allow","rules":[{"ruleContent":")" + QByteArray(161, 'r') + R"("}]}])";
    // 161 letters are one over the limit. The ask itself is still made.
    const HookAsk ask = make(request(R"({"command":"ls"})", "Bash", longRule));
    EXPECT_EQ(ask.ask.always, std::nullopt);
    // Leaving the always text out does not count as truncation, so a plain allow remains possible.
    EXPECT_EQ(ask.ask.truncated, std::nullopt);
}

// A zero-width or bidirectional formatting character in a text the phone
// would approve leaves the ask to the agent's own dialog: the phone never
// shows a command in another order than it runs. (Questions are shown
// cleaned of such characters and answered with the texts as sent.)
TEST(HookAskTest, TextsThatReadOtherwiseThanTheyAreAreNotOffered)
{
    // Each case puts the hidden character into one text only: the command, the tool name, the
    // always text or the plan.
    const struct {
        const char* where;
        QByteArray tool;
        QByteArray input; // "%" stands for the hidden character
        QByteArray suggestions;
    } cases[] = {
        {"command", "Bash", R"({"command":"rm -rf %tmp"})", {}},
        {"tool", "Ba%sh", R"({"command":"ls"})", {}},
        {"always", "Bash", R"({"command":"ls"})",
            R"([{"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"ls%"}]}])"},
        {"plan", "ExitPlanMode", R"({"plan":"Step % one"})", {}},
    };
    // Among them the Arabic letter mark, the word joiner, the soft hyphen, a
    // tag character, the grapheme joiner, a variation selector after no
    // emoji and a Hangul filler, which draw nothing either.
    for (const QString& hidden : {QStringLiteral("\u200B"), QStringLiteral("\u200F"), QStringLiteral("\u202E"),
             QStringLiteral("\u2066"), QStringLiteral("\u2069"), QStringLiteral("\uFEFF"), QStringLiteral("\u061C"),
             QStringLiteral("\u2060"), QStringLiteral("\u00AD"), QStringLiteral("\U000E0041"), QStringLiteral("\u034F"),
             QStringLiteral("\uFE0F"), QStringLiteral("\u115F")}) {
        for (const auto& c : cases) {
            // Replacing the mark with nothing gives the control, and replacing it with the hidden
            // character gives the input under test.
            const auto with = [&](const QByteArray& text, const QString& by) {
                return QString::fromUtf8(text).replace(u'%', by);
            };
            const auto made = [&](const QString& by) {
                return HookAsk::make(request(with(c.input, by).toUtf8(), with(c.tool, by), with(c.suggestions, by).toUtf8()),
                    QStringLiteral("id"), since);
            };
            // The control has to succeed first. Otherwise a mistake in the template would look
            // like a correct refusal.
            const auto clean = made({});
            ASSERT_TRUE(clean) << c.where;
            // Shows that the suggestion really yields a text when clean, so the refusal below is
            // about that text.
            if (!c.suggestions.isEmpty()) {
                EXPECT_TRUE(clean->ask.always) << c.where;
            }
            // The whole ask is refused, not just the field, even when the character is only in the
            // always text. toUcs4 is used for the message because U+E0041 takes two UTF-16 units.
            EXPECT_FALSE(made(hidden)) << c.where << " U+" << std::hex << hidden.toUcs4().value(0);
        }
    }
}

TEST(HookAskTest, PlansAreCleanedAndCutAtTheirLimit)
{
    // The text goes into the JSON unescaped, so it must not hold quotes or bare backslashes.
    const auto planOf = [](const QByteArray& text, std::optional<QString> mode = std::nullopt) {
        return HookAsk::make(
            request(R"({"plan":")" + text + R"("})", "ExitPlanMode", {}, std::move(mode)), QStringLiteral("p"), since);
    };
    // Exactly at the limit: the plan stays whole and the truncated flag stays unset.
    const auto whole = planOf(QByteArray(6000, 'p'));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->ask.kind, Kind::plan);
    EXPECT_EQ(whole->ask.plan->size(), 6000);
    EXPECT_EQ(whole->ask.truncated, std::nullopt);

    const auto cut = planOf(QByteArray(6001, 'p'));
    ASSERT_TRUE(cut);
    // The plan's limit fits a count of UTF-8 bytes: the ellipsis takes three, so 5,997 letters and
    // the mark come to 6,000. The tool name above keeps 79 of 80 because there the mark counts as
    // one.
    EXPECT_EQ(cut->ask.plan, QString(5997, u'p') + QStringLiteral("…"));
    EXPECT_EQ(cut->ask.truncated, true);

    // A blank plan makes no ask, and neither does one that is not a string.
    EXPECT_FALSE(planOf("   "));
    EXPECT_FALSE(HookAsk::make(request(R"({"plan":7})", "ExitPlanMode"), QStringLiteral("p"), since));

    // An agent that bypasses permission checks now is told it will not any more.
    const auto bypass = planOf("Step one", QStringLiteral("bypassPermissions"));
    ASSERT_TRUE(bypass);
    EXPECT_TRUE(bypass->ask.plan->startsWith(QStringLiteral("This agent now runs with permission checks bypassed")));
    // The notice goes in front, and the plan itself follows unchanged after a blank line.
    EXPECT_TRUE(bypass->ask.plan->endsWith(QStringLiteral("\n\nStep one")));
}

TEST(HookAskTest, QuestionsAreShownCleanAndAnsweredWithTheTextsAsSent)
{
    const HookAsk ask = make(request(questionInput, "AskUserQuestion"));
    ASSERT_EQ(ask.ask.kind, Kind::question);
    ASSERT_EQ(ask.ask.questions->size(), 2);
    EXPECT_EQ(ask.ask.questions->at(0).header, "Colour");
    EXPECT_TRUE(ask.ask.questions->at(0).multiSelect);
    // The shown label has lost its escape sequence. The originals below keep the form that was
    // sent, which the decision needs.
    EXPECT_EQ(ask.ask.questions->at(0).options.at(0).label, "Red");
    EXPECT_EQ(ask.ask.questions->at(0).options.at(0).description, "warm");
    EXPECT_EQ(ask.originals.at(0).labels, (QStringList {QStringLiteral("Red\x1b[0m"), QStringLiteral("Blue")}));

    // The first answer picks both shown labels and adds free text; the second picks one label.
    const Choice choice
        = Choice::withAnswers({{{QStringLiteral("Red"), QStringLiteral("Blue")}, QStringLiteral("Green")},
            {{QStringLiteral("No")}, std::nullopt}});
    // Answers are keyed by question text, and several parts are joined with a comma. "Red" goes
    // back as the label was sent, escape sequence included, and the questions are returned as they
    // came. Both sides are parsed before comparing, so the order of keys plays no part.
    EXPECT_EQ(*JSONValue::parse(decision(ask, choice)),
        *JSONValue::parse(R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedInput":{)"
                          R"("answers":{"Which colour?":"Red\u001b[0m, Blue, Green","Ship it?":"No"},)"
                          R"("questions":)"
            + JSONValue::parse(questionInput)->operator[](u"questions")->encoded().value()
            + R"(}},"hookEventName":"PermissionRequest"}})"));
    // A label that was never offered has no original to go back to, so there is no decision at
    // all.
    EXPECT_EQ(ask.decision(Choice::withAnswers({{{QStringLiteral("Purple")}, {}}, {{QStringLiteral("No")}, {}}})),
        std::nullopt);

    const auto refused = [](const QByteArray& input) {
        return !HookAsk::make(request(input, "AskUserQuestion"), QStringLiteral("q"), since);
    };
    const QByteArray one = R"({"question":"Q%1","options":[{"label":"A"}]})";
    // The numbers give the five questions different texts, Q0 to Q4, so it is their count that is
    // refused and not a repetition.
    QByteArray five = "{\"questions\":[";
    for (int i = 0; i < 5; ++i)
        five += (i ? "," : "") + QString::fromLatin1(one).arg(i).toUtf8();
    EXPECT_TRUE(refused(five + "]}"));
    EXPECT_TRUE(refused(R"({"questions":[{"question":"Q","options":[{"label":1}]}]})"));
    // The two labels differ as sent but are both "A" once cleaned, so a chosen "A" could not be
    // traced back to one of them.
    EXPECT_TRUE(refused(R"({"questions":[{"question":"Q","options":[{"label":"A"},{"label":"A\u001b[1m"}]}]})"));
    EXPECT_TRUE(refused(R"({"questions":[{"question":"Q","options":[]},{"question":"Q","options":[]}]})"));
    EXPECT_TRUE(refused(R"({"questions":[]})"));
    // The control for the refusals: one question with a single option is enough.
    EXPECT_FALSE(refused(R"({"questions":[{"question":"Q","options":[{"label":"A"}]}]})"));
}

TEST(HookAskTest, DecisionJsonOfEachAnswer)
{
    const HookAsk permission = make(request(R"({"command":"ls"})", "Bash", twoRules));
    // Bypass mode adds the notice to the shown plan. The replies below still carry only "Go", so
    // the notice must not leak into the input sent back.
    const HookAsk planAsk = make(request(R"({"plan":"Go"})", "ExitPlanMode", {}, QStringLiteral("bypassPermissions")));
    const QByteArray head = R"({"hookSpecificOutput":{"decision":)";
    const QByteArray tail = R"(,"hookEventName":"PermissionRequest"}})";
    struct Case {
        const char* name;
        // A reference, so the two asks above have to outlive the table.
        const HookAsk& ask;
        Choice choice;
        QByteArray expected; // the decision object, or "none"
    };
    // A deny without a message interrupts the agent and sends a fixed text; with a message it does
    // not interrupt, so the words can be acted on. Allow always returns the suggestions as they
    // were sent. Approving a plan returns its input and sets the chosen mode for the session.
    // Choices that do not fit the ask, and approval into bypass mode, give no decision.
    const Case cases[] = {
        {"allow", permission, Choice::allow(), R"({"behavior":"allow"})"},
        {"deny", permission, Choice::deny(),
            R"({"behavior":"deny","interrupt":true,"message":"Denied from the phone."})"},
        {"deny with a message", permission, Choice::deny(QStringLiteral("Use /tmp")),
            R"({"behavior":"deny","message":"Use /tmp"})"},
        {"allow always", permission, Choice::allowAlways(),
            R"({"behavior":"allow","updatedPermissions":)" + twoRules + "}"},
        {"approve with accept edits", planAsk, Choice::approvePlan(QStringLiteral("acceptEdits")),
            R"({"behavior":"allow","updatedInput":{"plan":"Go"},)"
            R"("updatedPermissions":[{"destination":"session","mode":"acceptEdits","type":"setMode"}]})"},
        {"approve with default", planAsk, Choice::approvePlan(QStringLiteral("default")),
            R"({"behavior":"allow","updatedInput":{"plan":"Go"},)"
            R"("updatedPermissions":[{"destination":"session","mode":"default","type":"setMode"}]})"},
        {"keep planning", planAsk, Choice::keepPlanning(QStringLiteral("Smaller steps")),
            R"({"behavior":"deny","message":"Smaller steps"})"},
        {"allow on a plan", planAsk, Choice::allow(), "none"},
        {"approve in bypass", planAsk, Choice::approvePlan(QStringLiteral("bypassPermissions")), "none"},
        {"deny on a plan", planAsk, Choice::deny(), "none"},
        {"unknown", permission, Choice::unknownKind(QStringLiteral("x")), "none"},
    };
    for (const Case& item : cases) {
        // The expected text is parsed and encoded again to bring its keys into the encoder's
        // order, which the handwritten JSON does not follow. "none" is no JSON and is compared as
        // it stands.
        const QByteArray expected = item.expected == "none"
            ? item.expected
            : JSONValue::parse(head + item.expected + tail)->encoded().value();
        EXPECT_EQ(decision(item.ask, item.choice), expected) << item.name;
    }
    // Keys come in a fixed order, so the bytes are predictable.
    EXPECT_EQ(decision(permission, Choice::deny()),
        R"({"hookSpecificOutput":{"decision":{"behavior":"deny","interrupt":true,"message":"Denied from the phone."},)"
        R"("hookEventName":"PermissionRequest"}})");
}

TEST(HookAskTest, ShorteningTakesOneStepAtATime)
{
    // One step halves the plan, 300 letters to 150, and adds the ellipsis.
    const HookAsk planAsk = make(request(R"({"plan":")" + QByteArray(300, 'p') + R"("})", "ExitPlanMode"));
    const auto shorter = HookAsk::shortened(planAsk.ask);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->plan, QString(150, u'p') + QStringLiteral("…"));
    // The flag has a consequence: AnswerRules refuses to approve a truncated plan, so a shortened
    // one can only be sent back for more planning.
    EXPECT_EQ(shorter->truncated, true);
    // The second call gives nothing, which tells the caller that this ask cannot be made any
    // smaller.
    EXPECT_FALSE(HookAsk::shortened(*shorter));

    const HookAsk questions = make(request(questionInput, "AskUserQuestion"));
    const auto plain = HookAsk::shortened(questions.ask);
    ASSERT_TRUE(plain);
    // For questions the step drops the descriptions. Once they are gone there is no further step.
    EXPECT_EQ(plain->questions->at(0).options.at(0).description, std::nullopt);
    EXPECT_FALSE(HookAsk::shortened(*plain));

    const HookAsk permission = make(request(R"({"command":")" + QByteArray(60, 'c') + R"("})", "Bash", twoRules));
    const auto brief = HookAsk::shortened(permission.ask);
    ASSERT_TRUE(brief);
    // 60 letters are halved to 30, and here the ellipsis is one of the 30, unlike in the plan,
    // where it comes on top.
    EXPECT_EQ(brief->summary, QString(29, u'c') + QStringLiteral("…"));
    // The always text goes in the same step as the summary is cut, in line with the rule that a
    // cut ask offers no lasting permission.
    EXPECT_EQ(brief->always, std::nullopt);
}
