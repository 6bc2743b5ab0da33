/*
 * Digs the first question's text out of a tool call's arguments, giving up with nothing at the
 * first mismatch.
 */
#include "Model/AgentToolCall.h"

namespace pomarel {

std::optional<QString> AgentToolCall::question() const
{
    if (tool != QStringLiteral("ask_question"))
        return std::nullopt;
    const std::optional<JSONValue> questions = args[u"questions"];
    // `list` points into `questions`, so that local has to outlive it.
    const JSONValue::Array* list = questions ? questions->arrayValue() : nullptr;
    if (!list || list->empty())
        return std::nullopt;
    return list->front().stringMember(u"question");
}

} // namespace pomarel
