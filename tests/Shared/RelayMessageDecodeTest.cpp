// What the phone message bodies read and what fails the whole message.
#include "Shared/RelayMessage.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

using Relay = RelayMessage;

// An agent with few members that still reads. The snapshot cases below vary it by dropping,
// mistyping or adding a member.
constexpr const char* agentJson
    = R"({"canApprove":false,"canReply":false,"id":"a","kind":"claude","label":"l","status":"idle"})";

// The rest of the snapshot is valid, so whether it reads depends on the agent alone.
QByteArray snapshotWithAgent(const QByteArray& agent)
{
    return R"({"type":"snapshot","agents":[)" + agent
        + R"(],"totals":{"agents":1,"waiting":0,"costToday":0,"waitedTodaySec":0},"ts":1})";
}

} // namespace

TEST(RelayMessageDecode, RequiredKeysTypesAndWholeNumbers)
{
    // Only whether the message reads is compared, not the values it gives.
    struct Case {
        QByteArray json;
        bool reads;
    };
    // A valid entry to set against the broken ones below. Its ts has a fraction, which is allowed,
    // while a fraction in seq is not.
    const QByteArray entry = R"({"id":"e","seq":100,"ts":1.5,"kind":"user"})";
    // Failing rows stay close to a form that reads, so that one member decides the result. An
    // optional member may be null but not mistyped: costToday null reads, costToday "1" does not.
    // Keys that are not known, such as "later", are passed over. Whole means by value, not by
    // spelling: days 30.0 reads and 7.5 fails. A fault deep inside, such as a port 3000.5, fails
    // the whole message.
    const Case cases[] = {
        // Snapshot agents: canReply is required, the conversation flags are not.
        {snapshotWithAgent(agentJson), true},
        {snapshotWithAgent(R"({"canApprove":false,"id":"a","kind":"claude","label":"l","status":"idle"})"), false},
        {snapshotWithAgent(
             R"({"canApprove":false,"canReply":null,"id":"a","kind":"claude","label":"l","status":"idle"})"),
            false},
        {snapshotWithAgent(
             R"({"canApprove":"no","canReply":false,"id":"a","kind":"claude","label":"l","status":"idle"})"),
            false},
        {snapshotWithAgent(
             R"({"canApprove":false,"canReply":false,"id":"a","kind":"claude","label":"l","status":"idle","costToday":null,"later":[1]})"),
            true},
        {snapshotWithAgent(
             R"({"canApprove":false,"canReply":false,"id":"a","kind":"claude","label":"l","status":"idle","costToday":"1"})"),
            false},
        // Ports: "group" required, memory optional, port numbers whole.
        {R"({"type":"snapshot","agents":[],"totals":{"agents":0,"waiting":0,"costToday":0,"waitedTodaySec":0},"ts":1,"ports":[{"ports":[3000],"name":"n","group":"dev"}]})",
            true},
        {R"({"type":"snapshot","agents":[],"totals":{"agents":0,"waiting":0,"costToday":0,"waitedTodaySec":0},"ts":1,"ports":[{"ports":[3000],"name":"n"}]})",
            false},
        {R"({"type":"snapshot","agents":[],"totals":{"agents":0,"waiting":0,"costToday":0,"waitedTodaySec":0},"ts":1,"ports":[{"ports":[3000.5],"name":"n","group":"dev"}]})",
            false},
        {R"({"type":"snapshot","agents":[],"totals":{"agents":0,"waiting":0,"costToday":0,"waitedTodaySec":0},"ts":1,"ports":[{"ports":[3000],"name":"n","group":"dev","memoryBytes":-1}]})",
            false},
        {R"({"type":"snapshot","agents":[],"totals":{"agents":1.5,"waiting":0,"costToday":0,"waitedTodaySec":0},"ts":1})",
            false},
        {R"({"type":"snapshot","agents":[],"ts":1})", false},
        // Entries: seq required and whole; ts a number.
        {R"({"type":"history","id":"a","session":"s","entries":[)" + entry + R"(],"done":true,"ts":1})", true},
        {R"({"type":"history","id":"a","session":"s","entries":[{"id":"e","ts":1,"kind":"user"}],"done":true,"ts":1})",
            false},
        {R"({"type":"history","id":"a","session":"s","entries":[{"id":"e","seq":1,"ts":"1","kind":"user"}],"done":true,"ts":1})",
            false},
        {R"({"type":"history","id":"a","session":"s","entries":[{"id":"e","seq":1.5,"ts":1,"kind":"user"}],"done":true,"ts":1})",
            false},
        {R"({"type":"history","id":"a","session":"s","entries":[{"id":"e","seq":1,"ts":1,"kind":"tool","diff":{"path":"p","old":""}}],"done":true,"ts":1})",
            false},
        // A history needs "done".
        {R"({"type":"history","id":"a","session":"s","entries":[],"ts":1})", false},
        {R"({"type":"history","id":"a","session":"s","entries":[],"done":false,"ts":1,"older":null})", true},
        // Asks: three kinds only, askId and since required.
        {snapshotWithAgent(
             R"({"canApprove":false,"canReply":false,"id":"a","kind":"claude","label":"l","status":"idle","ask":{"askId":"x","kind":"plan","since":1}})"),
            true},
        {snapshotWithAgent(
             R"({"canApprove":false,"canReply":false,"id":"a","kind":"claude","label":"l","status":"idle","ask":{"askId":"x","kind":"Plan","since":1}})"),
            false},
        {snapshotWithAgent(
             R"({"canApprove":false,"canReply":false,"id":"a","kind":"claude","label":"l","status":"idle","ask":{"kind":"plan","since":1}})"),
            false},
        // Requests.
        {R"({"type":"subscribe","id":"a","ts":1,"since":12})", true},
        {R"({"type":"subscribe","id":"a","ts":1,"since":12.5})", false},
        {R"({"type":"subscribe","id":"a","ts":1,"session":7})", false},
        {R"({"type":"getHistory","id":"a","ts":1})", false},
        {R"({"type":"getUsageHistory","requestId":"r","days":30.0,"ts":1})", true},
        {R"({"type":"getUsageHistory","requestId":"r","days":7.5,"ts":1})", false},
        {R"({"type":"prompt","requestId":"r","id":"a","ts":1})", false},
        {R"({"type":"event","kind":"waiting","id":"a","label":"l","ts":1})", false},
        {R"({"type":"screen","id":"a","text":"t","ts":1})", true},
        {R"({"type":"skills","id":"a","items":[{"name":"x"}]})", false},
    };
    // The JSON is printed on failure because the rows have no names.
    for (const Case& c : cases)
        EXPECT_EQ(Relay::decode(c.json).has_value(), c.reads) << c.json.constData();
}

TEST(RelayMessageDecode, ChoicesReadAsUnknownRatherThanFail)
{
    using Choice = Relay::AnswerChoice;
    // Wraps the choice in an otherwise valid answer. An empty result means the whole message was
    // refused, which is different from a choice that was read as unknown.
    const auto choiceOf = [](const QByteArray& choice) -> std::optional<Choice> {
        const auto message
            = Relay::decode(R"({"type":"answer","requestId":"r","id":"a","askId":"k","ts":1,"choice":)" + choice + "}");
        if (!message)
            return std::nullopt;
        return message->get<Relay::Answer>()->choice;
    };
    // A choice that is an object never fails the answer in these rows; one that is text, an array
    // or null does. An unknown choice keeps the kind as it was sent, so a deny with message 5
    // becomes unknown "deny", and "Allow" is unknown because case counts. A kind that is missing
    // or not text is kept as empty. A null message or null "other" reads as if absent, while
    // "approvePlan" needs its mode.
    const struct {
        QByteArray json;
        std::optional<Choice> expected; // nothing: the whole answer fails
    } cases[] = {
        {R"({"kind":"allow","message":"ignored"})", Choice::allow()},
        {R"({"kind":"deny"})", Choice::deny()},
        {R"({"kind":"deny","message":null})", Choice::deny()},
        {R"({"kind":"deny","message":"no"})", Choice::deny(QStringLiteral("no"))},
        {R"({"kind":"deny","message":5})", Choice::unknownKind("deny")},
        {R"({"kind":"Allow"})", Choice::unknownKind("Allow")},
        {R"({"message":"x"})", Choice::unknownKind("")},
        {R"({"kind":7})", Choice::unknownKind("")},
        {R"({"kind":"answers"})", Choice::unknownKind("answers")},
        {R"({"kind":"answers","answers":[{"other":"x"}]})", Choice::unknownKind("answers")},
        {R"({"kind":"answers","answers":[{"selected":[1]}]})", Choice::unknownKind("answers")},
        {R"({"kind":"answers","answers":[{"selected":["A"],"other":null}]})",
            Choice::withAnswers({{{"A"}, std::nullopt}})},
        {R"({"kind":"approvePlan"})", Choice::unknownKind("approvePlan")},
        {R"({"kind":"approvePlan","mode":"auto"})", Choice::approvePlan("auto")},
        {R"({"kind":"keepPlanning","feedback":false})", Choice::unknownKind("keepPlanning")},
        {R"("allow")", std::nullopt},
        {R"(["allow"])", std::nullopt},
        {"null", std::nullopt},
    };
    // Both sides are optionals, so one comparison covers refused answers as well as the choices
    // that were read.
    for (const auto& c : cases)
        EXPECT_EQ(choiceOf(c.json), c.expected) << c.json.constData();
}

// The ask has two levels: whether the delta speaks of an ask at all, and whether it then holds
// one. A missing key and a null key must stay apart, since the first says nothing and the second
// clears.
TEST(RelayMessageDecode, DeltaAskIsAbsentClearedOrHeld)
{
    // Left without its closing brace, which the lambda below adds after the tail. A tail that is
    // not empty must therefore begin with a comma.
    const QByteArray head = R"({"type":"delta","id":"a","session":"s","entries":[],"ts":1)";
    const auto delta = [&](const QByteArray& tail) { return Relay::decode(head + tail + "}"); };

    const auto none = delta("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->get<Relay::Delta>()->ask);
    const auto cleared = delta(R"(,"ask":null)");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->get<Relay::Delta>()->ask, Relay::AskUpdate::cleared());
    const auto held = delta(R"(,"ask":{"askId":"k","kind":"permission","since":3,"tool":"Bash"})");
    ASSERT_TRUE(held);
    // Both levels are checked before the tool is read through them.
    ASSERT_TRUE(held->get<Relay::Delta>()->ask && held->get<Relay::Delta>()->ask->held);
    EXPECT_EQ(held->get<Relay::Delta>()->ask->held->tool, QStringLiteral("Bash"));
    // An ask without askId, or one that is text, fails the whole delta; it is not taken for an
    // absent or cleared ask.
    EXPECT_FALSE(delta(R"(,"ask":{"kind":"permission","since":3})"));
    EXPECT_FALSE(delta(R"(,"ask":"none")"));

    // And back: each writes the form it was read from.
    EXPECT_FALSE(none->encoded()->contains("\"ask\""));
    // These look for exact text, which works because the encoder writes no spaces and puts "askId"
    // first among the keys of the ask.
    EXPECT_TRUE(cleared->encoded()->contains(R"("ask":null)"));
    EXPECT_TRUE(held->encoded()->contains(R"("ask":{"askId":"k")"));
}

TEST(RelayMessageDecode, RowsAndProjectsAreArraysOfFixedForm)
{
    // Puts the given text between the array brackets, so each argument is one element, here a row
    // or a project.
    const auto usage = [](const QByteArray& rows, const QByteArray& projects) {
        return Relay::decode(R"({"type":"usageHistory","requestId":"r","days":7,"ts":1,"rows":[)" + rows
            + R"(],"projects":[)" + projects + "]}");
    };
    // The position gives the meaning, as there are no keys: a date, a whole number, then two lists
    // of whole numbers. The project below is a name followed by two whole numbers.
    const QByteArray row = R"(["2026-12-16",840,[1,2],[3]])";
    const QByteArray project = R"(["api",1290,98000])";
    // Extra elements at the end are ignored, while a missing one fails the message. Each failing
    // row breaks only one of the two arrays and leaves the other valid, so it is clear which one
    // was refused. Numbers must be whole inside the lists too: [1.5] fails.
    const struct {
        QByteArray rows;
        QByteArray projects;
        bool reads;
    } cases[] = {
        {row, project, true},
        {R"(["2026-12-16",840,[1,2],[3],"extra"])", R"(["api",1290,98000,true])", true},
        {R"(["2026-12-16",840,[1,2]])", project, false},
        {R"(["2026-12-16","840",[1,2],[3]])", project, false},
        {R"(["2026-12-16",840,[1.5],[3]])", project, false},
        {R"({"date":"2026-12-16"})", project, false},
        {row, R"(["api",1290])", false},
        {row, R"(["api",12.9,98000])", false},
        {row, R"([null,1290,98000])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usage(c.rows, c.projects).has_value(), c.reads)
            << c.rows.constData() << " " << c.projects.constData();

    // The table above shows only that the valid pair reads; this checks that each element lands in
    // its own field, in the order of the array.
    const auto read = usage(row, project);
    ASSERT_TRUE(read);
    const auto* body = read->get<Relay::UsageHistory>();
    EXPECT_EQ(body->rows->first(), (Relay::UsageHistory::Row {"2026-12-16", 840, {1, 2}, {3}}));
    EXPECT_EQ(body->projects->first(), (Relay::UsageHistory::Project {"api", 1290, 98000}));
}
