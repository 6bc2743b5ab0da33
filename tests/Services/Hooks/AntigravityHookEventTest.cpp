/*
 * Hand-built JSON envelopes go through AntigravityHookEvent::from, which either refuses them or
 * yields an event whose fields are compared one by one. Accepted events are then asked for their
 * effect at a given time, which pairs an Effect with an optional AgentToolCall. The last test
 * builds such calls directly and checks which arguments give a question text. The two helpers
 * below shape the input, and the tests share no state, so they can run in any order.
 */
#include "Services/Hooks/AntigravityHookEvent.h"

#include "Support/JSONValuePrint.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Kind = AntigravityHookEvent::Kind;
using Effect = AntigravityHookEvent::Effect;
using Object = JSONValue::Object;

namespace {

// The default id goes in only when the payload has no conversationId key, so a row can pass its
// own, even an empty one. An envelope without any id cannot be made here, which is why that row
// spells out its object by hand.
JSONValue envelope(const char* event, Object payload)
{
    if (!payload.count(QStringLiteral("conversationId")))
        payload.insert({"conversationId", "c-1"});
    return Object {{"pomarel", "antigravity"}, {"event", event}, {"payload", payload}};
}

// Leaving args out omits the key, while passing JSONValue() writes an explicit null. The parser
// tells them apart: a missing args is accepted and read as {}, a null one is refused.
JSONValue toolCall(const JSONValue& name, std::optional<JSONValue> args = std::nullopt)
{
    Object call {{"name", name}};
    if (args)
        call.insert({"args", *args});
    return call;
}

} // namespace

TEST(AntigravityHookEvent, ParsesItsEnvelopeAndFields)
{
    const JSONValue args = Object {{"path", "/a/b"}};
    // Fields a row leaves out are expected to be empty. A bad invocationNum does not refuse the
    // event, it only leaves invocation empty: 2147483647 still fits a qint32, 2147483648 does not.
    // A bad tool call on a tool event refuses the whole envelope, as the pairs around the length
    // limits show: 200 characters pass and 201 fail, and for conversation ids 128 and 129.
    const struct {
        const char* name;
        JSONValue value;
        std::optional<Kind> kind; // nothing: refused
        std::optional<qint32> invocation = std::nullopt;
        std::optional<QString> tool = std::nullopt;
        std::optional<JSONValue> args = std::nullopt;
    } cases[] = {
        {"pre-invocation 0", envelope("PreInvocation", {{"invocationNum", 0}}), Kind::preInvocation, 0},
        {"pre-invocation max", envelope("PreInvocation", {{"invocationNum", 2147483647}}), Kind::preInvocation,
            2147483647},
        {"invocation too big", envelope("PreInvocation", {{"invocationNum", qint64(2147483648)}}), Kind::preInvocation},
        {"invocation negative", envelope("PreInvocation", {{"invocationNum", -1}}), Kind::preInvocation},
        {"invocation a string", envelope("PreInvocation", {{"invocationNum", "3"}}), Kind::preInvocation},
        {"invocation a double", envelope("PreInvocation", {{"invocationNum", 3.0}}), Kind::preInvocation},
        {"stop ignores a tool call", envelope("Stop", {{"toolCall", toolCall("x")}}), Kind::stop},
        {"pre-tool-use", envelope("PreToolUse", {{"toolCall", toolCall("read", args)}}), Kind::preToolUse, std::nullopt,
            "read", args},
        {"post-tool-use without args", envelope("PostToolUse", {{"toolCall", toolCall("read")}}), Kind::postToolUse,
            std::nullopt, "read", JSONValue(Object {})},
        {"200-character tool", envelope("PreToolUse", {{"toolCall", toolCall(QString(200, 't'))}}), Kind::preToolUse,
            std::nullopt, QString(200, 't'), JSONValue(Object {})},
        {"128-character conversation", envelope("Stop", {{"conversationId", QString(128, 'c')}}), Kind::stop},
        // Refused.
        {"no tool call", envelope("PreToolUse", {}), std::nullopt},
        {"201-character tool", envelope("PreToolUse", {{"toolCall", toolCall(QString(201, 't'))}}), std::nullopt},
        {"empty tool", envelope("PreToolUse", {{"toolCall", toolCall("")}}), std::nullopt},
        {"args a string", envelope("PreToolUse", {{"toolCall", toolCall("read", JSONValue("x"))}}), std::nullopt},
        {"args null", envelope("PostToolUse", {{"toolCall", toolCall("read", JSONValue())}}), std::nullopt},
        {"no conversation", Object {{"pomarel", "antigravity"}, {"event", "Stop"}, {"payload", Object {}}},
            std::nullopt},
        {"empty conversation", envelope("Stop", {{"conversationId", ""}}), std::nullopt},
        {"129-character conversation", envelope("Stop", {{"conversationId", QString(129, 'c')}}), std::nullopt},
        {"unknown hook", envelope("stop", {}), std::nullopt},
        {"other source", Object {{"pomarel", "qwen"}, {"event", "Stop"}, {"payload", Object {{"conversationId", "c"}}}},
            std::nullopt},
        {"payload not an object",
            Object {{"pomarel", "antigravity"}, {"event", "Stop"}, {"payload", JSONValue::Array {}}}, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::optional<AntigravityHookEvent> event = AntigravityHookEvent::from(test.value);
        // After this check and the continue below, both optionals hold a value, so dereferencing
        // them is defined. A mismatch ends the whole test, leaving later rows unchecked.
        ASSERT_EQ(event.has_value(), test.kind.has_value());
        if (!event)
            continue;
        EXPECT_EQ(event->kind, *test.kind);
        EXPECT_EQ(event->invocation, test.invocation);
        EXPECT_EQ(event->tool, test.tool);
        EXPECT_EQ(event->args, test.args);
        EXPECT_EQ(event->caller, std::nullopt);
    }
}

TEST(AntigravityHookEvent, EffectsAndToolCalls)
{
    // A fixed time lets the returned AgentToolCall be compared as a whole, its time included.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    // ASSERT_TRUE cannot be used in a lambda that returns a value, so a refused envelope records a
    // failure and yields a default pair instead of dereferencing an empty optional.
    const auto effectOf = [&](const JSONValue& value) {
        const std::optional<AntigravityHookEvent> event = AntigravityHookEvent::from(value);
        EXPECT_TRUE(event);
        return event ? event->effect(now) : std::pair<Effect, std::optional<AgentToolCall>> {};
    };
    EXPECT_EQ(effectOf(envelope("PreInvocation", {{"invocationNum", 0}})).first, Effect::start);
    // Only the integer 0 above counts as a start. The string "0" and the out-of-range numbers
    // leave invocation empty, which gives progress, as does a missing number.
    for (const JSONValue& number : {JSONValue(3), JSONValue(-1), JSONValue(qint64(2147483648)), JSONValue("0")})
        EXPECT_EQ(effectOf(envelope("PreInvocation", {{"invocationNum", number}})).first, Effect::progress);
    EXPECT_EQ(effectOf(envelope("PreInvocation", {})).first, Effect::progress);
    // The event does carry the tool "read", yet after the tool has run no call is handed back.
    EXPECT_EQ(effectOf(envelope("PostToolUse", {{"toolCall", toolCall("read")}})),
        std::make_pair(Effect::progress, std::optional<AgentToolCall>()));
    EXPECT_EQ(effectOf(envelope("Stop", {})).first, Effect::stop);

    const JSONValue questions = Object {
        {"questions", JSONValue::Array {Object {{"question", "Which branch?"}}, Object {{"question", "Why?"}}}}};
    // Before a tool runs the call is returned in both cases; the name ask_question turns the
    // effect from progress into waiting.
    const auto [effect, call] = effectOf(envelope("PreToolUse", {{"toolCall", toolCall("ask_question", questions)}}));
    EXPECT_EQ(effect, Effect::waiting);
    ASSERT_TRUE(call);
    EXPECT_EQ(*call, (AgentToolCall {"ask_question", questions, now}));
    EXPECT_EQ(call->question(), "Which branch?");

    const auto read = effectOf(envelope("PreToolUse", {{"toolCall", toolCall("read")}}));
    EXPECT_EQ(read.first, Effect::progress);
    EXPECT_EQ(read.second, (AgentToolCall {"read", Object {}, now}));
    EXPECT_EQ(read.second->question(), std::nullopt);
}

TEST(AgentToolCall, QuestionIsTheFirstQuestionsText)
{
    const auto question = [](const char* tool, const JSONValue& args) {
        return AgentToolCall {tool, args, {}}.question();
    };
    using Array = JSONValue::Array;
    EXPECT_EQ(question("ask_question", Object {{"questions", Array {Object {{"question", "Q"}}}}}), "Q");
    EXPECT_EQ(question("ask_question", Object {{"questions", Array {}}}), std::nullopt);
    // A number is not converted to text, so the question stays empty.
    EXPECT_EQ(question("ask_question", Object {{"questions", Array {Object {{"question", 1}}}}}), std::nullopt);
    EXPECT_EQ(question("ask_question", Object {{"questions", Object {}}}), std::nullopt);
    EXPECT_EQ(question("ask_question", Array {}), std::nullopt);
    // The arguments match the first case, so the tool name alone decides here.
    EXPECT_EQ(question("read", Object {{"questions", Array {Object {{"question", "Q"}}}}}), std::nullopt);
}
