/*
 * Converts a hot key to display text and to and from JSON. fromJson() reads the same three member
 * names that toJson() writes, so they must change together.
 */
#include "Services/HotKeyCombo.h"

#include "Shared/JsonCoding.h"

namespace pomarel {

QString HotKeyCombo::display() const
{
    QString text;
    // The order of these tests fixes the order of the symbols: command and control with key K give
    // ⌃⌘K.
    if (carbonModifiers & control)
        text += QChar(0x2303); // ⌃
    if (carbonModifiers & option)
        text += QChar(0x2325); // ⌥
    if (carbonModifiers & shift)
        text += QChar(0x21E7); // ⇧
    if (carbonModifiers & command)
        text += QChar(0x2318); // ⌘
    return text + key;
}

QJsonObject HotKeyCombo::toJson() const
{
    return QJsonObject {
        {QStringLiteral("keyCode"), qint64(keyCode)},
        {QStringLiteral("carbonModifiers"), qint64(carbonModifiers)},
        {QStringLiteral("key"), key},
    };
}

std::optional<HotKeyCombo> HotKeyCombo::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto keyCode = JsonCoding::toUInt32(object.value(QStringLiteral("keyCode")));
    const auto modifiers = JsonCoding::toUInt32(object.value(QStringLiteral("carbonModifiers")));
    const QJsonValue key = object.value(QStringLiteral("key"));
    // A missing member reads as Undefined, which is not a string, so an object without its key
    // gives no combo instead of a half-filled one.
    if (!keyCode || !modifiers || !key.isString())
        return std::nullopt;
    return HotKeyCombo {*keyCode, *modifiers, key.toString()};
}

} // namespace pomarel
