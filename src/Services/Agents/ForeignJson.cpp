/*
 * Looks up one member of a JSON object, checks its type and only then converts it, so a default
 * such as 0 or an empty string is never mistaken for a value that was there. date() chains
 * number() and dateFromMilliseconds(), and is absent if either refuses.
 */
#include "Services/Agents/ForeignJson.h"

#include <cmath>
#include <limits>

namespace pomarel::ForeignJson {

std::optional<QString> string(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> boolean(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<double> number(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<qint64> integer(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // toInteger gives the fallback for fractions and values beyond 64 bits;
    // the lowest 64-bit value is no valid reading anywhere these are used.
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    // 1234.0 gives 1234, while 1.5 gives the fallback and so counts as absent.
    const qint64 result = value.toInteger(none);
    if (result == none)
        return std::nullopt;
    return result;
}

std::optional<QDateTime> dateFromMilliseconds(double milliseconds)
{
    constexpr double limit = 8.64e15;
    // NaN compares false with any limit, so it needs the finite check to be kept away from
    // llround.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > limit)
        return std::nullopt;
    // Fractions are rounded to the nearest millisecond: 1000.6 becomes 1001.
    return QDateTime::fromMSecsSinceEpoch(std::llround(milliseconds), Qt::UTC);
}

std::optional<QDateTime> date(const QJsonObject& object, QLatin1StringView key)
{
    const std::optional<double> value = number(object, key);
    if (!value)
        return std::nullopt;
    return dateFromMilliseconds(*value);
}

} // namespace pomarel::ForeignJson
