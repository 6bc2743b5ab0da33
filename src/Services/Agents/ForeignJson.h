#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace pomarel::ForeignJson {

// Lenient readers of JSON written by other programs: a member that is missing
// or of the wrong JSON type is absent.

std::optional<QString> string(const QJsonObject& object, QLatin1StringView key);
std::optional<bool> boolean(const QJsonObject& object, QLatin1StringView key);
// A number member as a double.
std::optional<double> number(const QJsonObject& object, QLatin1StringView key);
// An integral number member (1234 or 1234.0) as a 64-bit integer.
std::optional<qint64> integer(const QJsonObject& object, QLatin1StringView key);

// The date `milliseconds` after 1970-01-01 00:00 UTC; nothing for a value
// beyond the range of JavaScript dates (±8.64e15 ms), which no clock writes.
std::optional<QDateTime> dateFromMilliseconds(double milliseconds);
// A number member read as milliseconds since 1970.
std::optional<QDateTime> date(const QJsonObject& object, QLatin1StringView key);

} // namespace pomarel::ForeignJson
