/*
 * Turns a JSON envelope into a typed event, and that event into its meaning for the agent's
 * activity. from() finds the source by its rawValue() name and takes an event name only if
 * events() lists it for that source; the payload just has to be an object. effect() reads the
 * payload for the few names whose meaning depends on it and looks up the rest by name alone,
 * whatever the source. A new source needs its place in the enum, allSources(), rawValue() and
 * events(), and a new event name one in effect() too.
 */
#include "Services/Hooks/AgentHookEvent.h"

#include "Platform/Text.h"

namespace pomarel {

Q_LOGGING_CATEGORY(hooksLog, "pomarel.hooks")

namespace {

// Counted in graphemes, not QChars. The accepted names are far shorter, so the limit only turns
// away long input before the list lookup.
constexpr qsizetype maxEventCharacters = 64;

} // namespace

const QList<AgentHookEvent::Source>& AgentHookEvent::allSources()
{
    static const QList<Source> sources {
        Source::qwen, Source::devin, Source::junie, Source::copilot, Source::opencode, Source::kilo};
    return sources;
}

QString AgentHookEvent::rawValue(Source source)
{
    switch (source) {
    case Source::qwen:
        return QStringLiteral("qwen");
    case Source::devin:
        return QStringLiteral("devin");
    case Source::junie:
        return QStringLiteral("junie");
    case Source::copilot:
        return QStringLiteral("copilot");
    case Source::opencode:
        return QStringLiteral("opencode");
    case Source::kilo:
        return QStringLiteral("kilo");
    }
    return {};
}

bool AgentHookEvent::isPlugin(Source source)
{
    return source == Source::opencode || source == Source::kilo;
}

// Matching is exact and case-sensitive, so copilot's "agentStop" passes while "Stop" from copilot
// is refused. The plugin names must stay equal to those the script in AgentPlugin.cpp sends.
const QStringList& AgentHookEvent::events(Source source)
{
    static const QStringList qwen {"UserPromptSubmit", "Stop", "Notification"};
    static const QStringList devin {"UserPromptSubmit", "Stop", "PermissionRequest", "PostToolUse"};
    static const QStringList junie {"UserPromptSubmit", "Stop", "PermissionRequest"};
    static const QStringList copilot {"userPromptSubmitted", "agentStop", "notification", "postToolUse"};
    static const QStringList plugin {"busy", "idle", "permission", "question", "waiting", "answered"};
    switch (source) {
    case Source::qwen:
        return qwen;
    case Source::devin:
        return devin;
    case Source::junie:
        return junie;
    case Source::copilot:
        return copilot;
    case Source::opencode:
    case Source::kilo:
        return plugin;
    }
    return plugin;
}

std::optional<AgentHookEvent> AgentHookEvent::from(const JSONValue& value)
{
    const std::optional<QString> sourceName = value.stringMember(u"pomarel");
    if (!sourceName)
        return std::nullopt;
    // Both iterators come from the one static list that allSources() returns by reference, so the
    // result stays valid after the search.
    const auto source = std::find_if(
        allSources().begin(), allSources().end(), [&](Source candidate) { return rawValue(candidate) == *sourceName; });
    if (source == allSources().end())
        return std::nullopt;
    const std::optional<QString> event = value.stringMember(u"event");
    if (!event || !Text::fitsGraphemes(*event, maxEventCharacters) || !events(*source).contains(*event))
        return std::nullopt;
    std::optional<JSONValue> payload = value[u"payload"];
    if (!payload || !payload->isObject())
        return std::nullopt;
    // The caller stays empty here, because the envelope's own text cannot tell who sent it;
    // HookConnection::dispatch() fills it in.
    return AgentHookEvent {*source, *event, std::move(*payload), std::nullopt};
}

std::optional<AgentHookEvent::Effect> AgentHookEvent::effect() const
{
    if (source == Source::copilot && event == QStringLiteral("notification")) {
        const std::optional<QString> type = payload.stringMember(u"notification_type");
        if (type == QStringLiteral("permission_prompt") || type == QStringLiteral("elicitation_dialog"))
            return Effect::waiting;
        return std::nullopt;
    }
    // This has to come before the table, which would call every "UserPromptSubmit" a start. For
    // qwen a missing or empty prompt is only progress.
    if (source == Source::qwen && event == QStringLiteral("UserPromptSubmit")) {
        const std::optional<QString> prompt = payload.stringMember(u"submitted_prompt");
        return prompt && !prompt->isEmpty() ? Effect::start : Effect::progress;
    }
    if (source == Source::qwen && event == QStringLiteral("Notification")) {
        if (payload.stringMember(u"notification_type") == QStringLiteral("permission_prompt"))
            return Effect::waiting;
        return std::nullopt;
    }
    static const QList<std::pair<QStringList, Effect>> byName {
        {{"UserPromptSubmit", "userPromptSubmitted", "busy"}, Effect::start},
        {{"Stop", "agentStop", "idle"}, Effect::stop},
        {{"PermissionRequest", "waiting"}, Effect::waiting},
        {{"answered", "PostToolUse", "postToolUse"}, Effect::progress},
        {{"permission", "question"}, Effect::ask},
    };
    // The first row that holds the name decides, so a name belongs in one row only. "question"
    // gives ask, which makes HookConnection hold the request as answerable.
    for (const auto& [names, effect] : byName) {
        if (names.contains(event))
            return effect;
    }
    return std::nullopt;
}

} // namespace pomarel
