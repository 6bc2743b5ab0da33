/*
 * Checks how a JSON message from an agent's hook or plugin becomes an AgentHookEvent and what that
 * event then means. A message first has to pass AgentHookEvent::from, which matches its source,
 * event name and payload type; effect() then reads the accepted event and may still find nothing
 * to do. The two tests follow these stages, so a refused message and an accepted one without
 * effect are kept apart. Both build their input with the same helper.
 */
#include "Services/Hooks/AgentHookEvent.h"

#include "Support/JSONValuePrint.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Source = AgentHookEvent::Source;
using Effect = AgentHookEvent::Effect;

namespace {

// Source and event are JSON values rather than strings so that a case can pass a wrong type, such
// as the number 1 as event. The default payload is an empty object, since a null or missing one is
// refused.
JSONValue envelope(const JSONValue& source, const JSONValue& event, const JSONValue& payload = JSONValue::Object {})
{
    return JSONValue::Object {{"pomarel", source}, {"event", event}, {"payload", payload}};
}

} // namespace

TEST(AgentHookEvent, AcceptsOnlyKnownEnvelopes)
{
    const JSONValue payload = JSONValue::Object {{"session_id", "s"}, {"nested", JSONValue::Array {1}}};
    const std::optional<AgentHookEvent> event = AgentHookEvent::from(envelope("junie", "Stop", payload));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->source, Source::junie);
    EXPECT_EQ(event->event, "Stop");
    EXPECT_EQ(event->payload, payload);
    // The envelope says nothing about who sent it, so from leaves the caller empty.
    EXPECT_EQ(event->caller, std::nullopt);

    const struct {
        const char* name;
        JSONValue value;
        bool accepted;
    } cases[] = {
        {"every source with each of its events", JSONValue(), true}, // checked below
        {"plugin event from a hook source", envelope("copilot", "busy"), false},
        {"hook event from a plugin source", envelope("kilo", "Stop"), false},
        {"event name in other case", envelope("qwen", "stop"), false},
        {"65-character event name", envelope("qwen", QString(65, 'a')), false},
        {"source in other case", envelope("Qwen", "Stop"), false},
        {"unknown source", envelope("claude", "Stop"), false},
        {"antigravity is not an agent source", envelope("antigravity", "Stop"), false},
        {"payload an array", envelope("qwen", "Stop", JSONValue::Array {}), false},
        {"payload null", envelope("qwen", "Stop", JSONValue()), false},
        {"payload missing", JSONValue::Object {{"pomarel", "qwen"}, {"event", "Stop"}}, false},
        {"event not a string", envelope("qwen", 1), false},
        {"not an object", JSONValue::Array {envelope("qwen", "Stop")}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Skips the first row, whose null value only marks that the loops below do its work. The
        // "payload null" row still runs, because its null sits inside an envelope object.
        if (test.value.isNull())
            continue;
        EXPECT_EQ(AgentHookEvent::from(test.value).has_value(), test.accepted);
    }
    // Walks the lists that the class itself gives, so a source or event added there is covered
    // without a new row. It also proves that each source's raw value is read back by from.
    for (const Source source : AgentHookEvent::allSources()) {
        for (const QString& name : AgentHookEvent::events(source)) {
            SCOPED_TRACE((AgentHookEvent::rawValue(source) + " " + name).toStdString());
            EXPECT_TRUE(AgentHookEvent::from(envelope(AgentHookEvent::rawValue(source), name)));
        }
    }
    EXPECT_TRUE(AgentHookEvent::isPlugin(Source::opencode));
    EXPECT_TRUE(AgentHookEvent::isPlugin(Source::kilo));
    EXPECT_FALSE(AgentHookEvent::isPlugin(Source::copilot));
}

// The same event can mean different things by source and payload. An empty prompt submission is a
// start for devin but mere progress for qwen, which needs a non-empty string in submitted_prompt.
// An elicitation_dialog notification means waiting for copilot and nothing for qwen. A field of
// the wrong type, such as the number 3 or 1 here, acts like a missing one and does not get the
// event refused.
TEST(AgentHookEvent, EffectsBySourceEventAndPayload)
{
    using P = JSONValue::Object;
    const struct {
        const char* source;
        const char* event;
        JSONValue payload;
        // Empty means that the event is accepted but changes nothing.
        std::optional<Effect> effect;
    } cases[] = {
        {"qwen", "UserPromptSubmit", P {}, Effect::progress},
        {"qwen", "UserPromptSubmit", P {{"submitted_prompt", ""}}, Effect::progress},
        {"qwen", "UserPromptSubmit", P {{"submitted_prompt", 3}}, Effect::progress},
        {"qwen", "UserPromptSubmit", P {{"submitted_prompt", "fix it"}}, Effect::start},
        {"qwen", "Stop", P {}, Effect::stop},
        {"qwen", "Notification", P {{"notification_type", "permission_prompt"}}, Effect::waiting},
        {"qwen", "Notification", P {{"notification_type", "elicitation_dialog"}}, std::nullopt},
        {"qwen", "Notification", P {}, std::nullopt},
        {"devin", "UserPromptSubmit", P {}, Effect::start},
        {"devin", "Stop", P {}, Effect::stop},
        {"devin", "PermissionRequest", P {}, Effect::waiting},
        {"devin", "PostToolUse", P {}, Effect::progress},
        {"junie", "UserPromptSubmit", P {}, Effect::start},
        {"junie", "PermissionRequest", P {}, Effect::waiting},
        {"copilot", "userPromptSubmitted", P {}, Effect::start},
        {"copilot", "agentStop", P {}, Effect::stop},
        {"copilot", "postToolUse", P {}, Effect::progress},
        {"copilot", "notification", P {{"notification_type", "permission_prompt"}}, Effect::waiting},
        {"copilot", "notification", P {{"notification_type", "elicitation_dialog"}}, Effect::waiting},
        {"copilot", "notification", P {{"notification_type", "idle_prompt"}}, std::nullopt},
        {"copilot", "notification", P {{"notification_type", 1}}, std::nullopt},
        {"opencode", "busy", P {}, Effect::start},
        {"opencode", "idle", P {}, Effect::stop},
        {"kilo", "permission", P {}, Effect::ask},
        {"kilo", "question", P {}, Effect::ask},
        {"kilo", "waiting", P {}, Effect::waiting},
        {"opencode", "answered", P {}, Effect::progress},
    };
    for (const auto& test : cases) {
        // The trace holds source and event but not the payload, so rows that differ only in
        // payload show the same text on failure.
        SCOPED_TRACE(std::string(test.source) + " " + test.event);
        const std::optional<AgentHookEvent> event
            = AgentHookEvent::from(envelope(test.source, test.event, test.payload));
        // Each row must be an acceptable envelope; a refused one ends the test here instead of
        // passing for an event without effect, and the dereference below needs a value.
        ASSERT_TRUE(event);
        EXPECT_EQ(event->effect(), test.effect);
    }
}
