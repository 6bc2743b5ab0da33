/*
 * Turns a parsed JSON value into a HookRequest, or into nothing when a required part is missing or
 * malformed. The required members are checked first, and the request is filled in only once they
 * have passed, so no half-built one is returned. Optional members never cause a refusal, and
 * neither does input that seems to come from another agent: that only leaves fromClaudeCode false,
 * for the caller to act on.
 */
#include "Services/Hooks/HookRequest.h"

#include "Platform/Text.h"

namespace pomarel {

namespace {

constexpr qsizetype maxSessionIdCharacters = 128;

bool nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// False when any member name marks the input as another agent's; otherwise
// true when it carries Claude Code's transcript path and working folder.
bool looksLikeClaudeCode(const JSONValue::Object& members, const std::optional<QString>& cwd)
{
    // Names are lowercased because both lists are lowercase: "Cursor_Version" becomes
    // "cursor_version" and matches. One foreign name decides the result, even when the transcript
    // path and folder are present.
    for (const auto& member : members) {
        const QString name = member.first.toLower();
        if (HookRequest::foreignFields().contains(name))
            return false;
        for (const QString& prefix : HookRequest::foreignPrefixes()) {
            if (name.startsWith(prefix))
                return false;
        }
    }
    const auto transcript = members.find(QStringView(u"transcript_path"));
    return transcript != members.end() && nonEmpty(transcript->second.stringValue()) && nonEmpty(cwd);
}

} // namespace

const QStringList& HookRequest::foreignFields()
{
    static const QStringList fields {QStringLiteral("cursor_version"), QStringLiteral("conversation_id"),
        QStringLiteral("generation_id"), QStringLiteral("workspace_roots"), QStringLiteral("user_email")};
    return fields;
}

const QStringList& HookRequest::foreignPrefixes()
{
    static const QStringList prefixes {
        QStringLiteral("cursor"), QStringLiteral("devin"), QStringLiteral("windsurf"), QStringLiteral("codeium")};
    return prefixes;
}

std::optional<HookRequest> HookRequest::from(const JSONValue& value)
{
    const JSONValue::Object* members = value.objectValue();
    // A missing event name compares unequal to the text, so it is refused like a wrong one.
    if (!members || value.stringMember(u"hook_event_name") != QStringLiteral("PermissionRequest"))
        return std::nullopt;
    const std::optional<QString> sessionId = value.stringMember(u"session_id");
    if (!sessionId || !Text::fitsGraphemes(*sessionId, maxSessionIdCharacters))
        return std::nullopt;
    const std::optional<QString> toolName = value.stringMember(u"tool_name");
    if (!nonEmpty(toolName))
        return std::nullopt;
    std::optional<JSONValue> toolInput = value[u"tool_input"];
    if (!toolInput || !toolInput->isObject())
        return std::nullopt;

    HookRequest request;
    request.sessionId = *sessionId;
    request.toolName = *toolName;
    request.toolInput = std::move(*toolInput);
    request.suggestions = value[u"permission_suggestions"];
    // An explicit JSON null is stored as absent, so readers have one case to test.
    if (request.suggestions && request.suggestions->isNull())
        request.suggestions.reset();
    request.cwd = value.stringMember(u"cwd");
    request.permissionMode = value.stringMember(u"permission_mode");
    // Presence alone counts here; the values of these members are not looked at.
    request.fromSubagent = value[u"agent_id"].has_value() || value[u"agent_type"].has_value();
    // Needs request.cwd, so it must come after that is read.
    request.fromClaudeCode = looksLikeClaudeCode(*members, request.cwd);
    return request;
}

} // namespace pomarel
