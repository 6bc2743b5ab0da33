#pragma once

#include "Shared/JSONValue.h"

#include <QString>

namespace pomarel {

// The tool call a Claude Code agent waits on.
struct PendingToolCall {
    QString id; // the tool use's id, or "orca:"/"plan:" and 24 hexadecimal digits
    QString toolName;
    JSONValue input; // the tool's input object
    friend bool operator==(const PendingToolCall&, const PendingToolCall&) = default;
};

} // namespace pomarel
