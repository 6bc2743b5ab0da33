/*
 * Turns the relay's JSON answer into a checked CreatedPair: the bytes are parsed, three string
 * members are taken out, and two character checks decide whether the values are accepted, so a
 * caller gets either a complete pair or nothing.
 */
#include "Services/Phone/CreatedPair.h"

#include "Shared/JSONValue.h"

namespace pomarel {

namespace {

// Compares plain ASCII ranges, so letters and digits of other scripts are refused, which QChar's
// own classification would accept.
bool isAlphanumeric(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); }

} // namespace

bool CreatedPair::isPairId(QStringView text)
{
    if (text.isEmpty() || text.size() > 128)
        return false;
    for (const QChar c : text) {
        if (!isAlphanumeric(c.unicode()) && c != u'_' && c != u'-')
            return false;
    }
    return true;
}

bool CreatedPair::isToken(QStringView text)
{
    // The token characters of HTTP, which a WebSocket subprotocol must be
    // made of too.
    static constexpr QStringView extra = u"!#$%&'*+-.^_`|~";
    if (text.isEmpty() || text.size() > 512)
        return false;
    for (const QChar c : text) {
        if (!isAlphanumeric(c.unicode()) && !extra.contains(c))
            return false;
    }
    return true;
}

std::optional<CreatedPair> CreatedPair::decode(QByteArrayView json)
{
    const std::optional<JSONValue> document = JSONValue::parse(json);
    if (!document)
        return std::nullopt;
    std::optional<QString> pairId = document->stringMember(u"pairId");
    std::optional<QString> macToken = document->stringMember(u"macToken");
    std::optional<QString> claimToken = document->stringMember(u"claimToken");
    // The presence tests come first because the checks dereference the optionals. The claim token
    // only has to be a string; its length and characters are not restricted here.
    if (!pairId || !macToken || !claimToken || !isPairId(*pairId) || !isToken(*macToken))
        return std::nullopt;
    return CreatedPair {std::move(*pairId), std::move(*macToken), std::move(*claimToken)};
}

} // namespace pomarel
