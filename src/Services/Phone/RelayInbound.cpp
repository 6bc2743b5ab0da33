/*
 * Turns a text message from the relay into a notice, tolerating a missing or odd "online" but not
 * a missing "relay".
 */
#include "Services/Phone/RelayInbound.h"

#include "Shared/JSONValue.h"

namespace pomarel {

std::optional<RelayInbound> RelayInbound::notice(const QString& text)
{
    const std::optional<JSONValue> json = JSONValue::parse(text.toUtf8());
    if (!json)
        return std::nullopt;
    std::optional<QString> kind = json->stringMember(u"relay");
    if (!kind)
        return std::nullopt;
    std::optional<bool> online;
    if (const std::optional<JSONValue> value = (*json)[u"online"]) {
        if (const std::optional<bool> flag = value->boolValue()) {
            online = flag;
        } else {
            // Integers and doubles are compared as one type: 1 and 1.0 give true, 0 gives false,
            // while 2 or a string leaves online empty.
            const std::optional<double> number
                = value->intValue() ? std::optional<double>(double(*value->intValue())) : value->doubleValue();
            if (number == 1.0 || number == 0.0)
                online = *number == 1.0;
        }
    }
    return RelayInbound {Notice {std::move(*kind), online}};
}

} // namespace pomarel
