/*
 * Checks how HookRequest::from turns a JSON value into a request, or into nothing when the value
 * is not a usable PermissionRequest. A helper builds one complete input and the tests vary single
 * members of it, so a changed result can be traced to that member. Two decisions are kept apart
 * throughout: whether there is a request at all, and whether fromClaudeCode is set on it. The last
 * test starts from raw bytes, so JSONValue::parse is covered along with from.
 */
#include "Services/Hooks/HookRequest.h"

#include "Support/JSONValuePrint.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// A Claude Code PermissionRequest input with `members` replaced (a null
// JSONValue in `members` sets that member to JSON null; `removed` drops them).
JSONValue input(const JSONValue::Object& members = {}, const QStringList& removed = {})
{
    // On its own this object is accepted with fromClaudeCode set. A case that expects anything
    // else therefore owes it to the members it changes.
    JSONValue::Object object {
        {"hook_event_name", "PermissionRequest"},
        {"session_id", "3f1c9a"},
        {"tool_name", "Bash"},
        {"tool_input", JSONValue::Object {{"command", "ls /tmp"}}},
        {"transcript_path", "/home/u/.claude/projects/p/3f1c9a.jsonl"},
        {"cwd", "/home/u/p"},
    };
    // Replacing comes before removing, so a key given in both arguments ends up missing.
    // insert_or_assign also adds keys that the base object lacks, such as agent_id.
    for (const auto& [key, value] : members)
        object.insert_or_assign(key, value);
    for (const QString& key : removed)
        object.erase(key);
    return JSONValue(object);
}

} // namespace

TEST(HookRequest, ReadsClaudeCodesPermissionRequest)
{
    // Adds the optional members and one that from does not know, which must not stand in the way
    // of a request.
    const std::optional<HookRequest> request = HookRequest::from(input({
        {"permission_suggestions", JSONValue::Array {JSONValue::Object {{"type", "setMode"}}}},
        {"permission_mode", "default"},
        {"unknown_member", 1},
    }));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sessionId, "3f1c9a");
    EXPECT_EQ(request->toolName, "Bash");
    EXPECT_EQ(request->toolInput, JSONValue(JSONValue::Object {{"command", "ls /tmp"}}));
    EXPECT_EQ(request->suggestions, JSONValue(JSONValue::Array {JSONValue::Object {{"type", "setMode"}}}));
    EXPECT_EQ(request->cwd, "/home/u/p");
    EXPECT_EQ(request->permissionMode, "default");
    // The input has neither agent_id nor agent_type, and the presence of either one sets this
    // flag.
    EXPECT_FALSE(request->fromSubagent);
    EXPECT_TRUE(request->fromClaudeCode);
    // from leaves caller unset: nothing in this input fills it.
    EXPECT_EQ(request->caller, std::nullopt);
}

// Goes through the rules one member at a time. A bad event name, session id, tool name or tool
// input means no request, while a bad transcript path or cwd still gives one, marked as foreign.
TEST(HookRequest, RecognitionAndFieldRules)
{
    // A session id of 128 user-perceived characters, each two code points.
    QString combined;
    // The result is 256 UTF-16 units long but counts as 128 characters. A limit on QString::size()
    // would turn it down, and adding "x" below makes 129 characters, which is one too many.
    for (int i = 0; i < 128; ++i)
        combined += QStringLiteral("e\u0301");
    const QString id128(128, QChar('a'));
    const QString id129(129, QChar('a'));

    // Foreign still means a request. It differs from Claude just in fromClaudeCode being false.
    enum Outcome { NotARequest, Claude, Foreign };
    // Null and empty are not the same for suggestions: null reads as none, while an empty list is
    // kept as a list. For the agent and foreign members the name alone counts, so a null
    // agent_type or windsurfSession has its effect, and foreign names match in any letter case.
    const struct {
        const char* name;
        JSONValue value;
        Outcome outcome;
        bool fromSubagent = false;
        std::optional<JSONValue> suggestions = std::nullopt;
    } cases[] = {
        {"complete input", input(), Claude},
        {"not an object", JSONValue(JSONValue::Array {input()}), NotARequest},
        {"other event", input({{"hook_event_name", "PreToolUse"}}), NotARequest},
        {"event in other case", input({{"hook_event_name", "permissionrequest"}}), NotARequest},
        {"no event name", input({}, {"hook_event_name"}), NotARequest},
        {"128-character session id", input({{"session_id", id128}}), Claude},
        {"128 characters of two code points", input({{"session_id", combined}}), Claude},
        {"129-character session id", input({{"session_id", id129}}), NotARequest},
        {"129 characters, some combined", input({{"session_id", combined + "x"}}), NotARequest},
        {"empty session id", input({{"session_id", ""}}), NotARequest},
        {"numeric session id", input({{"session_id", 7}}), NotARequest},
        {"empty tool name", input({{"tool_name", ""}}), NotARequest},
        {"tool name null", input({{"tool_name", nullptr}}), NotARequest},
        {"tool input a string", input({{"tool_input", "ls"}}), NotARequest},
        {"tool input missing", input({}, {"tool_input"}), NotARequest},
        {"suggestions null", input({{"permission_suggestions", nullptr}}), Claude},
        {"suggestions empty", input({{"permission_suggestions", JSONValue::Array {}}}), Claude, false,
            JSONValue(JSONValue::Array {})},
        {"suggestions of any kind", input({{"permission_suggestions", "x"}}), Claude, false, JSONValue("x")},
        {"agent_type null", input({{"agent_type", nullptr}}), Claude, true},
        {"agent_id", input({{"agent_id", "a1"}}), Claude, true},
        {"cursor_version in capitals", input({{"CURSOR_VERSION", "1"}}), Foreign},
        {"user_email", input({{"user_email", "a@b"}}), Foreign},
        {"prefix cursor", input({{"cursorRules", 1}}), Foreign},
        {"prefix devin", input({{"Devin_Id", 1}}), Foreign},
        {"prefix windsurf", input({{"windsurfSession", nullptr}}), Foreign},
        {"prefix codeium", input({{"CODEIUM", 1}}), Foreign},
        {"no transcript path", input({}, {"transcript_path"}), Foreign},
        {"empty transcript path", input({{"transcript_path", ""}}), Foreign},
        {"transcript path not a string", input({{"transcript_path", 1}}), Foreign},
        {"no cwd", input({}, {"cwd"}), Foreign},
        {"empty cwd", input({{"cwd", ""}}), Foreign},
        {"cwd not a string", input({{"cwd", JSONValue::Array {}}}), Foreign},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::optional<HookRequest> request = HookRequest::from(test.value);
        // Stops the whole test on a mismatch, as the fields below can be read only when there is a
        // request.
        ASSERT_EQ(request.has_value(), test.outcome != NotARequest);
        if (!request)
            continue;
        EXPECT_EQ(request->fromClaudeCode, test.outcome == Claude);
        EXPECT_EQ(request->fromSubagent, test.fromSubagent);
        EXPECT_EQ(request->suggestions, test.suggestions);
    }
}

TEST(HookRequest, OptionalStringsAreTakenOnlyWhenStrings)
{
    // Values of the wrong type are dropped, not converted: the number 5 does not become the text
    // "5". The request itself stands, although the table above shows that such a cwd makes it
    // foreign.
    const std::optional<HookRequest> request
        = HookRequest::from(input({{"cwd", 5}, {"permission_mode", JSONValue::Object {}}}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->cwd, std::nullopt);
    EXPECT_EQ(request->permissionMode, std::nullopt);
}

TEST(HookRequest, ReadFromTheBytesClaudeCodeSends)
{
    // The three raw strings are joined into one JSON text with no spaces between members. They are
    // split at commas for line length alone.
    const QByteArray bytes = R"({"session_id":"abc","transcript_path":"/t.jsonl","cwd":"/w",)"
                             R"("permission_mode":"plan","hook_event_name":"PermissionRequest",)"
                             R"("tool_name":"ExitPlanMode","tool_input":{"plan":"1. a/b"}})";
    const std::optional<JSONValue> value = JSONValue::parse(bytes);
    ASSERT_TRUE(value);
    const std::optional<HookRequest> request = HookRequest::from(*value);
    ASSERT_TRUE(request);
    // Tool input is handed on as parsed JSON, so its members can be looked up by key and the slash
    // in the plan stays as it was.
    EXPECT_EQ(request->toolInput[u"plan"], JSONValue("1. a/b"));
    EXPECT_EQ(request->permissionMode, "plan");
    EXPECT_TRUE(request->fromClaudeCode);
    EXPECT_EQ(HookRequest::from(*value), request); // equal inputs give equal requests
}
