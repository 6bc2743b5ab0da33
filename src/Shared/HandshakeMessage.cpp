/*
 * Writes and reads the pairing messages. decode() works from the outside in, first the object and
 * its member types, then the tag, then what a hello needs, and the first failure ends it with no
 * message. Tags are only decoded here; verifying them is left to the caller.
 */
#include "Shared/HandshakeMessage.h"

#include "Platform/Text.h"
#include "Shared/Base64Url.h"
#include "Shared/JSONValue.h"

namespace pomarel {

using namespace Qt::StringLiterals;

HandshakeMessage HandshakeMessage::hello(QByteArray phonePublic, QString name, QByteArray tag)
{
    return {Kind::hello, std::move(phonePublic), std::move(name), std::move(tag)};
}

HandshakeMessage HandshakeMessage::ack(QByteArray tag) { return {Kind::ack, {}, {}, std::move(tag)}; }

std::optional<HandshakeMessage> HandshakeMessage::decode(QByteArrayView payload)
{
    const std::optional<JSONValue> json = JSONValue::parse(payload);
    if (!json || !json->isObject())
        return std::nullopt;
    const std::optional<QString> type = json->stringMember(u"type");
    const std::optional<QString> tagText = json->stringMember(u"tag");
    if (!type || !tagText)
        return std::nullopt;
    // "phonePub" and "name" must be strings where present and not null.
    for (const QStringView key : {QStringView(u"phonePub"), QStringView(u"name")}) {
        // Checked before the type is looked at, so an ack with "name":5 is refused too, though an
        // ack keeps no name.
        const std::optional<JSONValue> value = (*json)[key];
        if (value && !value->isNull() && !value->isString())
            return std::nullopt;
    }
    std::optional<QByteArray> tag = Base64Url::decode(*tagText);
    if (!tag)
        return std::nullopt;
    if (*type == u"ack")
        return ack(std::move(*tag));
    if (*type != u"hello")
        return std::nullopt;
    const std::optional<QString> keyText = json->stringMember(u"phonePub");
    std::optional<QByteArray> key = keyText ? Base64Url::decode(*keyText) : std::nullopt;
    // A hello without a key ends here as well.
    if (!key || key->size() != 32)
        return std::nullopt;
    const std::optional<QString> given = json->stringMember(u"name");
    // Invisible characters go first, so that spaces behind them get trimmed and the cut counts
    // only what stays. A given name that ends up empty stays empty; it does not become the
    // default.
    const QString name = given
        ? Text::firstGraphemes(Text::trimmed(Text::withoutInvisibles(*given)), maxNameLength)
        : defaultPhoneName.toString();
    return hello(std::move(*key), name, std::move(*tag));
}

QByteArray HandshakeMessage::encoded() const
{
    JSONValue::Object object;
    object.emplace(u"type"_s, kind == Kind::hello ? u"hello"_s : u"ack"_s);
    object.emplace(u"tag"_s, Base64Url::encode(tag));
    // Name and key are written as they stand; their limits are applied by decode().
    if (kind == Kind::hello) {
        object.emplace(u"phonePub"_s, Base64Url::encode(phonePublic));
        object.emplace(u"name"_s, name);
    }
    // Strings and text only: this always writes.
    return JSONValue(std::move(object)).encoded().value_or(QByteArray());
}

} // namespace pomarel
