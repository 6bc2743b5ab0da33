/*
 * Checks how a plugin's hook event becomes an ask that can be shown, and how the chosen answer
 * becomes the JSON reply to the plugin. Reading an event gives either a PluginAsk or a NotOffered
 * with its reason; the helpers offered and refusal each unpack one of the two. An ask is offered
 * only if its request can be identified and shown, and text that had to be cut costs it the always
 * answer. Replies are compared byte by byte, with no decision at all for an answer that does not
 * fit the ask.
 */
#include "Services/Asks/PluginAsk.h"

#include "Services/Asks/AnswerRules.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Choice = RelayMessage::AnswerChoice;

namespace {

// The payload is dereferenced without a check, so it must be valid JSON. Events that should be
// refused are therefore well formed and wrong only in their content.
AgentHookEvent event(const QByteArray& payload, const QString& name = QStringLiteral("permission"),
    AgentHookEvent::Source source = AgentHookEvent::Source::opencode)
{
    return AgentHookEvent {source, name, *JSONValue::parse(payload), std::nullopt};
}

// The ask id and the time are fixed, so a test can compare the ask's since with an exact number.
std::variant<PluginAsk, PluginAsk::NotOffered> read(const AgentHookEvent& from)
{
    return PluginAsk::read(from, QStringLiteral("ask"), QDateTime::fromSecsSinceEpoch(1'700'000'000));
}

// If the event was refused, the test is marked as failed and goes on with an empty ask, since
// std::get on the wrong alternative would throw.
PluginAsk offered(const AgentHookEvent& from)
{
    auto result = read(from);
    EXPECT_TRUE(std::holds_alternative<PluginAsk>(result));
    return std::holds_alternative<PluginAsk>(result) ? std::get<PluginAsk>(result) : PluginAsk {};
}

// An event that was offered after all gives the word "offered", so a failed comparison shows what
// happened.
QString refusal(const AgentHookEvent& from)
{
    const auto result = read(from);
    return std::holds_alternative<PluginAsk::NotOffered>(result) ? std::get<PluginAsk::NotOffered>(result).description()
                                                                 : QStringLiteral("offered");
}

} // namespace

TEST(PluginAskTest, PermissionTexts)
{
    struct Case {
        const char* name;
        QByteArray payload;
        QString tool;
        QString summary;
        std::optional<QString> always;
    };
    // The summary comes from the trimmed command, else from the file path, else from the patterns,
    // one to a line. A null command counts as none, and the 3 among the patterns is left out. The
    // always list is stricter: one number in it, or no entry at all, and there is no always
    // answer. A lone "*" reads as every use of the tool.
    const Case cases[] = {
        {"command trimmed", R"({"id":"r1","permission":"bash","metadata":{"command":"  npm test\n"},"always":["*"]})",
            QStringLiteral("Bash"), QStringLiteral("npm test"), QStringLiteral("Every Bash, until opencode restarts")},
        {"null command, file path",
            R"({"id":"r1","permission":"edit","metadata":{"command":null,"filepath":"/a/b.c"}})",
            QStringLiteral("Edit"), QStringLiteral("/a/b.c"), std::nullopt},
        {"patterns", R"({"id":"r1","permission":"webfetch","patterns":["https://a",3,"https://b"],"always":["A","B"]})",
            QStringLiteral("WebFetch"), QStringLiteral("https://a\nhttps://b"),
            QStringLiteral("A, B, until opencode restarts")},
        {"unknown permission", R"({"id":"r1","permission":"doom_scroll","patterns":["x"],"always":["x",""]})",
            QStringLiteral("doom_scroll"), QStringLiteral("x"), std::nullopt},
        {"always with a number", R"({"id":"r1","permission":"bash","patterns":["x"],"always":["x",1]})",
            QStringLiteral("Bash"), QStringLiteral("x"), std::nullopt},
        {"empty always", R"({"id":"r1","permission":"bash","patterns":["x"],"always":[]})", QStringLiteral("Bash"),
            QStringLiteral("x"), std::nullopt},
    };
    for (const Case& item : cases) {
        const PluginAsk ask = offered(event(item.payload));
        EXPECT_EQ(ask.requestId, "r1") << item.name;
        EXPECT_EQ(ask.ask.kind, RelayMessage::PendingAsk::Kind::permission) << item.name;
        EXPECT_EQ(ask.ask.since, 1'700'000'000.0) << item.name;
        EXPECT_EQ(ask.ask.tool, item.tool) << item.name;
        EXPECT_EQ(ask.ask.summary, item.summary) << item.name;
        EXPECT_EQ(ask.ask.always, item.always) << item.name;
        // Uncut text leaves the flag unset instead of setting it to false.
        EXPECT_EQ(ask.ask.truncated, std::nullopt) << item.name;
    }
    // Kilo Code's own name is used in its always text.
    EXPECT_EQ(offered(event(R"({"id":"r","permission":"bash","patterns":["x"],"always":["*"]})",
                          QStringLiteral("permission"), AgentHookEvent::Source::kilo))
                  .ask.always,
        "Every Bash, until Kilo Code restarts");
}

TEST(PluginAskTest, EventsThatCannotBeShownAreNotOffered)
{
    struct Case {
        const char* name;
        QByteArray payload;
        QString event;
        QString reason;
    };
    // One reason serves for a missing, empty or overlong id, a missing permission and an event
    // name that is not known.
    const QString noRequest = QStringLiteral("it names no request");
    // A blank command is refused although a file path stands beside it; only a null command gives
    // way to the path, as in the test above. The last two cases hold U+202E, which reverses the
    // display order, and U+200B, which has no width: the text on screen would differ from what is
    // approved.
    const Case cases[] = {
        {"no id", R"({"permission":"bash","patterns":["x"]})", "permission", noRequest},
        {"empty id", R"({"id":"","permission":"bash","patterns":["x"]})", "permission", noRequest},
        {"201 characters", R"({"id":")" + QByteArray(201, 'i') + R"(","permission":"bash","patterns":["x"]})",
            "permission", noRequest},
        {"no permission", R"({"id":"r","patterns":["x"]})", "permission", noRequest},
        {"blank command", R"({"id":"r","permission":"bash","metadata":{"command":"  ","filepath":"/a"}})", "permission",
            QStringLiteral("its command can't be shown whole")},
        {"nothing to show", R"({"id":"r","permission":"bash","patterns":[" "]})", "permission",
            QStringLiteral("its request can't be shown whole")},
        {"no questions", R"({"id":"r","questions":[]})", "question",
            QStringLiteral("its question can't be shown whole")},
        {"a question that is not an object", R"({"id":"r","questions":["Q"]})", "question",
            QStringLiteral("its question can't be shown whole")},
        {"a question without options", R"({"id":"r","questions":[{"question":"Q"}]})", "question",
            QStringLiteral("its question can't be shown whole")},
        {"another event", R"({"id":"r"})", "updated", noRequest},
        {"a command that hides itself", R"({"id":"r","permission":"bash","metadata":{"command":"rm -rf \u202e/tmp"}})",
            "permission", QStringLiteral("its request can't be shown whole")},
        {"an always text that hides itself", R"({"id":"r","permission":"bash","patterns":["ls"],"always":["ls\u200b"]})",
            "permission", QStringLiteral("its request can't be shown whole")},

    };
    for (const Case& item : cases)
        EXPECT_EQ(refusal(event(item.payload, item.event)), item.reason) << item.name;

    // The id may be 200 characters long.
    EXPECT_EQ(
        refusal(event(R"({"id":")" + QByteArray(200, 'i') + R"(","permission":"bash","patterns":["x"]})")), "offered");
}

TEST(PluginAskTest, CutTextsLoseTheAlwaysAnswer)
{
    // One character over the 400 that are kept, so the smallest cut already has its full effect.
    const PluginAsk ask = offered(event(
        R"({"id":"r","permission":"bash","metadata":{"command":")" + QByteArray(401, 'c') + R"("},"always":["*"]})"));
    EXPECT_EQ(ask.ask.summary->size(), 400);
    EXPECT_EQ(ask.ask.truncated, true);
    EXPECT_EQ(ask.ask.always, std::nullopt);
    // An always answer would approve something that was not seen whole. It is refused when
    // validated, and the ask itself makes no reply for it either.
    EXPECT_EQ(AnswerRules::validate(Choice::allowAlways(), ask.ask), AnswerRules::Error::truncated);
    EXPECT_EQ(ask.decision(Choice::allowAlways()), std::nullopt);
}

TEST(PluginAskTest, RepliesForEachAnswer)
{
    const PluginAsk permission = offered(event(R"({"id":"r","permission":"bash","patterns":["x"],"always":["x"]})"));
    // The first question turns typed text off. The second leaves custom out, which counts as true,
    // and its multiple becomes multiSelect.
    const PluginAsk question = offered(
        event(R"({"id":"q","questions":[{"question":"Go?","options":[{"label":"Yes"},{"label":"No"}],"custom":false},)"
              R"({"question":"Why?","header":"Reason","options":[{"label":"Because"}],"multiple":true}]})",
            QStringLiteral("question")));
    ASSERT_TRUE(question.isQuestion());
    EXPECT_EQ(question.questions->at(0).custom, false);
    EXPECT_EQ(question.questions->at(1).custom, true);
    EXPECT_TRUE(question.ask.questions->at(1).multiSelect);

    // The answers must line up with the two questions. The defaults give the second a valid label,
    // so a case can go wrong in the first alone.
    const auto answers = [](QStringList first, std::optional<QString> other,
                             QStringList second = {QStringLiteral("Because")},
                             std::optional<QString> secondOther = std::nullopt) {
        return Choice::withAnswers({{std::move(first), std::move(other)}, {std::move(second), std::move(secondOther)}});
    };
    struct Case {
        const char* name;
        // Refers to the asks declared above, which outlive the table.
        const PluginAsk& ask;
        Choice choice;
        QByteArray reply;
    };
    const Case cases[] = {
        {"allow", permission, Choice::allow(), R"({"reply":"once"})"},
        {"allow always", permission, Choice::allowAlways(), R"({"reply":"always"})"},
        {"deny", permission, Choice::deny(), R"({"reply":"reject"})"},
        {"deny with a message", permission, Choice::deny(QStringLiteral("no")), R"({"message":"no","reply":"reject"})"},
        {"plan approval", permission, Choice::approvePlan(QStringLiteral("auto")), "none"},
        {"answers", question,
            answers({QStringLiteral("No")}, std::nullopt, {QStringLiteral("Because")}, QStringLiteral("I said so")),
            R"({"answers":[["No"],["Because","I said so"]]})"},
        {"a label not offered", question, answers({QStringLiteral("Maybe")}, std::nullopt), "none"},
        {"typed text where none is taken", question, answers({}, QStringLiteral("Later")), "none"},
        {"allow on a question", question, Choice::allow(), "none"},
    };
    for (const Case& item : cases)
        EXPECT_EQ(item.ask.decision(item.choice).value_or("none"), item.reply) << item.name;
}
