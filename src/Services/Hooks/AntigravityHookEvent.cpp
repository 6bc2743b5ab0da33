/*
 * Reads Antigravity's hook envelopes and tells what each means for the agent. from() checks the
 * source, hook name, payload and conversation id, and for the tool hooks also the tool call, so
 * effect() can work from the stored fields alone. A PreToolUse event also yields the tool call,
 * stamped with the time that the caller passes in.
 */
#include "Services/Hooks/AntigravityHookEvent.h"

#include "Platform/Text.h"

#include <limits>

namespace pomarel {

namespace {

constexpr qsizetype maxConversationIdCharacters = 128;
constexpr qsizetype maxToolCharacters = 200;

} // namespace

QString AntigravityHookEvent::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::preInvocation:
        return QStringLiteral("PreInvocation");
    case Kind::preToolUse:
        return QStringLiteral("PreToolUse");
    case Kind::postToolUse:
        return QStringLiteral("PostToolUse");
    case Kind::stop:
        return QStringLiteral("Stop");
    }
    return {};
}

std::optional<AntigravityHookEvent> AntigravityHookEvent::from(const JSONValue& value)
{
    if (value.stringMember(u"pomarel") != QStringLiteral("antigravity"))
        return std::nullopt;
    const std::optional<QString> name = value.stringMember(u"event");
    std::optional<Kind> kind;
    // A missing name equals none of the candidates, so `kind` stays empty and the event is refused
    // below.
    for (const Kind candidate : {Kind::preInvocation, Kind::preToolUse, Kind::postToolUse, Kind::stop}) {
        if (name == rawValue(candidate))
            kind = candidate;
    }
    const std::optional<JSONValue> payload = value[u"payload"];
    if (!kind || !payload || !payload->isObject())
        return std::nullopt;
    const std::optional<QString> conversationId = payload->stringMember(u"conversationId");
    if (!conversationId || !Text::fitsGraphemes(*conversationId, maxConversationIdCharacters))
        return std::nullopt;

    AntigravityHookEvent event {*kind, *conversationId, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // The number is optional: a missing, negative or too large one leaves the field empty and does
    // not refuse the event.
    if (const std::optional<JSONValue> number = (*payload)[u"invocationNum"]) {
        const std::optional<qint64> invocation = number->intValue();
        if (invocation && *invocation >= 0 && *invocation <= std::numeric_limits<qint32>::max())
            event.invocation = qint32(*invocation);
    }
    if (*kind == Kind::preToolUse || *kind == Kind::postToolUse) {
        const std::optional<JSONValue> call = (*payload)[u"toolCall"];
        if (!call)
            return std::nullopt;
        const std::optional<QString> tool = call->stringMember(u"name");
        if (!tool || !Text::fitsGraphemes(*tool, maxToolCharacters))
            return std::nullopt;
        // Missing arguments become an empty object, while arguments of another type refuse the
        // whole event. This keeps `args` an object for the tool hooks.
        std::optional<JSONValue> args = (*call)[u"args"];
        if (!args)
            args = JSONValue(JSONValue::Object {});
        else if (!args->isObject())
            return std::nullopt;
        event.tool = *tool;
        event.args = std::move(args);
    }
    return event;
}

std::pair<AntigravityHookEvent::Effect, std::optional<AgentToolCall>> AntigravityHookEvent::effect(
    const QDateTime& now) const
{
    switch (kind) {
    case Kind::preInvocation:
        // Number 0 is a start and 3 is progress. An empty number does not equal 0, so it counts as
        // progress too.
        return {invocation == 0 ? Effect::start : Effect::progress, std::nullopt};
    case Kind::preToolUse: {
        AgentToolCall call {tool.value_or(QString()), args.value_or(JSONValue(JSONValue::Object {})), now};
        // Asking a question leaves the agent waiting for the user; other tools are progress.
        return {tool == QStringLiteral("ask_question") ? Effect::waiting : Effect::progress, std::move(call)};
    }
    case Kind::postToolUse:
        return {Effect::progress, std::nullopt};
    case Kind::stop:
        return {Effect::stop, std::nullopt};
    }
    return {Effect::progress, std::nullopt};
}

} // namespace pomarel
