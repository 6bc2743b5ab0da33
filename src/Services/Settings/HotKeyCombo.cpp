#include "Services/Settings/HotKeyCombo.h"

#include "Shared/JsonCoding.h"

#include <QStringList>

namespace pomarel {

QString HotKeyCombo::display() const
{
    // Written the way desktops on this system name keys: "Ctrl+Alt+P". The
    // command bit is the Super (logo) key the grab uses for it. Key names
    // as printed on the keys, the same in every language.
    QStringList parts;
    if (carbonModifiers & control)
        parts += QStringLiteral("Ctrl");
    if (carbonModifiers & option)
        parts += QStringLiteral("Alt");
    if (carbonModifiers & shift)
        parts += QStringLiteral("Shift");
    if (carbonModifiers & command)
        parts += QStringLiteral("Super");
    parts += key;
    return parts.join(QLatin1Char('+'));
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
    if (!keyCode || !modifiers || !key.isString())
        return std::nullopt;
    return HotKeyCombo {*keyCode, *modifiers, key.toString()};
}

} // namespace pomarel
