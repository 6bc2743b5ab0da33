#pragma once

#include "Shared/JSONValue.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// Claude Code's PermissionRequest hook input, as read from the hook socket:
// the request it sends before showing a permission dialog, a question or a
// plan approval.
struct HookRequest {
    QString sessionId;
    QString toolName;
    JSONValue toolInput; // always an object
    std::optional<JSONValue> suggestions;
    std::optional<QString> cwd;
    std::optional<QString> permissionMode;
    bool fromSubagent = false;
    // Whether the input is Claude Code's own: other agents send look-alike
    // payloads to the same hook.
    bool fromClaudeCode = false;
    // The process at the other end of the socket; set by the hook server.
    std::optional<qint32> caller;

    // The hook input when `value` is a PermissionRequest with a session id of
    // 1 to 128 characters, a non-empty tool name and an object tool input;
    // nothing otherwise.
    static std::optional<HookRequest> from(const JSONValue& value);

    // Member names (lowercased) that only other agents' payloads carry.
    static const QStringList& foreignFields();
    // Lowercased member-name prefixes of other agents' payloads.
    static const QStringList& foreignPrefixes();

    friend bool operator==(const HookRequest&, const HookRequest&) = default;
};

} // namespace pomarel
