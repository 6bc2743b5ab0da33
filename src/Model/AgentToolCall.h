#pragma once

#include "Shared/JSONValue.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace pomarel {

// The tool an agent is about to run, as its hook reported it.
struct AgentToolCall {
    QString tool;
    JSONValue args; // an object
    QDateTime since;

    // For "ask_question": the text of the first question ("questions" is a
    // non-empty array whose first element has a string "question"); nothing
    // otherwise.
    std::optional<QString> question() const;

    friend bool operator==(const AgentToolCall&, const AgentToolCall&) = default;
};

} // namespace pomarel
