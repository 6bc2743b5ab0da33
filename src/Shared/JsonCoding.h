#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <optional>

namespace pomarel::JsonCoding {

// The compact JSON text of any JSON value, a bare string or number included.
// Nothing when the value holds a number that JSON cannot carry (NaN or an
// infinity) or an undefined value: writing "null" in its place would change
// what was stored.
std::optional<QByteArray> encode(const QJsonValue& value);

// Parses one JSON value of any kind from `text`; nothing for anything that is
// not exactly one well-formed JSON value.
std::optional<QJsonValue> decode(const QByteArray& text);

// An unsigned 32-bit integer held by `value`: a whole number from 0 to
// 4294967295; nothing otherwise.
std::optional<quint32> toUInt32(const QJsonValue& value);
// A signed 64-bit integer held by `value`: a whole number in range; nothing
// otherwise.
std::optional<qint64> toInt64(const QJsonValue& value);

} // namespace pomarel::JsonCoding
