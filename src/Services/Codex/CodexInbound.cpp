/*
 * Turns one decoded server message into a value, testing the method first because a response
 * carries an id too.
 */
#include "Services/Codex/CodexInbound.h"

namespace pomarel {

std::optional<CodexInbound> CodexInbound::read(const JSONValue& message)
{
    const std::optional<QString> method = message.stringMember(u"method");
    if (!method || method->isEmpty())
        return std::nullopt;
    CodexInbound inbound;
    inbound.method = *method;
    inbound.params = message[u"params"].value_or(JSONValue(JSONValue::Object {}));
    const std::optional<JSONValue> id = message[u"id"];
    // An id of 0 or "" still makes a request; otherwise the kind keeps its default, notification.
    if (id && !id->isNull()) {
        inbound.kind = Kind::request;
        inbound.id = *id;
    }
    return inbound;
}

} // namespace pomarel
