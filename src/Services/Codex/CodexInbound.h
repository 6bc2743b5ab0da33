#pragma once

#include "Shared/JSONValue.h"

#include <QString>
#include <optional>

namespace pomarel {

// What the Codex app server sends other than responses: a notification, or a
// request of its own whose id is echoed in the answer.
struct CodexInbound {
    enum class Kind { notification, request };

    Kind kind = Kind::notification;
    JSONValue id; // the server's request id (never null for a request)
    QString method;
    JSONValue params; // an empty object when the message had none

    // The inbound value of a decoded message: an object with a non-empty
    // string "method"; a missing or null "id" makes it a notification.
    // Nothing for anything else (responses among them).
    static std::optional<CodexInbound> read(const JSONValue& message);

    friend bool operator==(const CodexInbound&, const CodexInbound&) = default;
};

} // namespace pomarel
